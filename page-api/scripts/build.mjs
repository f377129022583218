// Builds the package: the program's page-API script taken into the stand-in, ES module and
// CommonJS bundles of both entries, and their type declarations.
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(dirname(fileURLToPath(import.meta.url)));
const tree = dirname(here);
const pageApi = join(tree, 'app', 'src', 'page_api');

// The program's version, set once in the top CMakeLists.txt; the package carries the same.
export function programVersion() {
  const match = /project\(quorvane VERSION ([0-9A-Za-z.+-]+)/.exec(readFileSync(join(tree, 'CMakeLists.txt'), 'utf8'));
  if (!match) throw new Error('the version of the program is not found in CMakeLists.txt');
  return match[1];
}

// A release of another version (scripts/release.sh --version) builds the package of that version.
const version = process.env.QUORVANE_PACKAGE_VERSION || programVersion();
const declared = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).version;
if (!process.env.QUORVANE_PACKAGE_VERSION && declared !== version) {
  console.error(`package.json has version ${declared}, the program ${version}: set "version": "${version}" in page-api/package.json`);
  process.exit(1);
}

// The script the shell injects, in the order it injects it; the stand-in runs it as a page would.
const script = ['quorvane.js', 'updater.js', 'serial.js'].map((f) => readFileSync(join(pageApi, f), 'utf8')).join('\n')
  + '\npublish();\n';
writeFileSync(join(here, 'src', 'standin', 'page_script.ts'),
  '// Made by scripts/build.mjs from the program\'s page-API script; do not edit.\n'
  + `export const pageScript: string = ${JSON.stringify(script)};\n`);

rmSync(join(here, 'dist'), { recursive: true, force: true });
const entries = { index: 'src/index.ts', standin: 'src/standin/index.ts' };
for (const [format, extension] of [['esm', '.js'], ['cjs', '.cjs']]) {
  await build({
    entryPoints: entries, outdir: join(here, 'dist'), bundle: true, format, platform: 'neutral', target: 'es2022',
    outExtension: { '.js': extension }, define: { __QUORVANE_VERSION__: JSON.stringify(version) }, absWorkingDir: here,
    logLevel: 'warning',
  });
}
execFileSync(process.execPath, [join(here, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', join(here, 'tsconfig.json')],
  { stdio: 'inherit' });
mkdirSync(join(here, 'dist'), { recursive: true });
copyFileSync(join(here, 'src', 'quorvane.d.ts'), join(here, 'dist', 'quorvane.d.ts'));
