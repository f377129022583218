// The package's types: strict TypeScript code compiles against the built package, and the
// declarations in docs/ are the package's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(dirname(fileURLToPath(import.meta.url)));
const tsc = join(here, 'node_modules', 'typescript', 'bin', 'tsc');

test('strict code of a hosted application compiles against the package', () => {
  try {
    execFileSync(process.execPath, [tsc, '-p', join(here, 'test', 'types', 'tsconfig.json')], { encoding: 'utf8' });
  } catch (error) {
    assert.fail(`tsc failed:\n${error.stdout}${error.stderr}`);
  }
});

test('docs/quorvane.d.ts is the package\'s declarations', () => {
  const packaged = readFileSync(join(here, 'src', 'quorvane.d.ts'), 'utf8');
  const docs = readFileSync(join(dirname(here), 'docs', 'quorvane.d.ts'), 'utf8');
  assert.ok(packaged === docs,
    'docs/quorvane.d.ts and page-api/src/quorvane.d.ts differ. When docs/ has the newer declarations (a merge), run\n'
    + '  node page-api/scripts/sync-types.mjs --from-docs\n'
    + 'otherwise write docs/ from the package:\n'
    + '  node page-api/scripts/sync-types.mjs\n'
    + 'then run npm test in page-api/ again.');
});

test('the package carries the program\'s version', () => {
  const cmake = readFileSync(join(dirname(here), 'CMakeLists.txt'), 'utf8');
  const program = /project\(quorvane VERSION ([^ )]+)/.exec(cmake)[1];
  assert.equal(JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).version, program);
});
