// The npm package's stand-in answers every command this build registers: a command the program
// has and the stand-in lacks fails here. Commands only the stand-in has are allowed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const packageDir = process.env.QUORVANE_PAGE_API_PACKAGE;
const built = join(packageDir, 'dist', 'standin.js');

test('every registered command exists in the stand-in', async () => {
  assert.ok(existsSync(built), `${built} is missing: run npm ci and npm run build in page-api/`);
  const { createStandin } = await import(pathToFileURL(built).href);
  const { registered } = JSON.parse(execFileSync(process.env.QUORVANE_COMMAND_LIST, { encoding: 'utf8' }));
  const offered = new Set(createStandin().commands());
  const missing = Object.keys(registered).filter((name) => !offered.has(name));
  assert.deepEqual(missing, [], `the stand-in lacks ${missing.join(', ')}: add them to page-api/src/standin/ (one file per family)`);
});
