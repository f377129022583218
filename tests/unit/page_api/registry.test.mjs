// The page API, its type declarations and the command registry agree: every command the API can
// send is answered by a declared command or refused for every page, and the declarations describe
// exactly the members the script offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const script = execFileSync(process.env.QUORVANE_PAGE_API_DUMP, ['globalThis.__transport'], { encoding: 'utf8' });
const { registered, allowed } = JSON.parse(execFileSync(process.env.QUORVANE_COMMAND_LIST, { encoding: 'utf8' }));
const declarations = readFileSync(process.env.QUORVANE_DECLARATIONS, 'utf8');

function pageApi() {
  const sent = [];
  const context = vm.createContext({ __transport: { send: (text) => sent.push(JSON.parse(text).cmd) }, setTimeout });
  vm.runInContext('globalThis.window = globalThis;', context);
  vm.runInContext(script, context);
  return { api: context.quorvane, sent };
}

// Calls every function member of the API's areas once and returns area -> member -> command name.
function offered() {
  const { api, sent } = pageApi();
  const areas = {};
  for (const area of Object.keys(api).filter((k) => k !== 'invoke')) {
    areas[area] = {};
    for (const member of Object.keys(api[area])) {
      const before = sent.length;
      const result = api[area][member]('sale', () => {});
      if (result && typeof result.catch === 'function') result.catch(() => {});
      areas[area][member] = sent.slice(before);
    }
  }
  return areas;
}

// The member names the declarations give inside `readonly <area>: { ... }`.
function declaredMembers(area) {
  const block = declarations.match(new RegExp(`readonly ${area}: \\{([\\s\\S]*?)\\n  \\};`));
  assert.ok(block, `no declarations for ${area}`);
  return [...block[1].matchAll(/^\s{4}(\w+)(?:<[^>]*>)?\(/gm)].map((m) => m[1]).sort();
}

test('every command the page API sends is answered or refused for every page', () => {
  const isAllowed = new Set(allowed);
  for (const [area, members] of Object.entries(offered())) {
    for (const [member, commands] of Object.entries(members)) {
      assert.ok(commands.length > 0, `${area}.${member} sends nothing`);
      for (const cmd of commands) {
        assert.ok(cmd in registered || !isAllowed.has(cmd), `${area}.${member} sends ${cmd}, which nothing answers`);
      }
    }
  }
});

test('the type declarations describe exactly the members the script offers', () => {
  for (const [area, members] of Object.entries(offered())) {
    assert.deepEqual(declaredMembers(area), Object.keys(members).sort(), area);
  }
});

test('every command the declarations name is registered', () => {
  const named = [...declarations.matchAll(/invoke\(command: '([^']+)'/g)].map((m) => m[1]);
  assert.ok(named.length >= 3);
  for (const cmd of named) assert.ok(cmd in registered, `${cmd} is declared for pages but not registered`);
});
