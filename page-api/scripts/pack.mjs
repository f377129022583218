// Builds the package for one release and packs it:  node scripts/pack.mjs VERSION OUT_DIR
// The tarball carries that version (the release's, which the program of the release carries too).
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [version, out] = process.argv.slice(2);
if (!version || !out) {
  console.error('usage: node scripts/pack.mjs VERSION OUT_DIR');
  process.exit(2);
}
const here = dirname(dirname(fileURLToPath(import.meta.url)));
execFileSync(process.execPath, [join(here, 'scripts', 'build.mjs')], {
  stdio: 'inherit', env: { ...process.env, QUORVANE_PACKAGE_VERSION: version },
});
const stage = mkdtempSync(join(tmpdir(), 'quorvane-page-api-'));
try {
  const manifest = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8'));
  manifest.version = version;
  delete manifest.devDependencies;
  delete manifest.scripts;
  writeFileSync(join(stage, 'package.json'), JSON.stringify(manifest, null, 2) + '\n');
  cpSync(join(here, 'dist'), join(stage, 'dist'), { recursive: true });
  cpSync(join(here, 'README.md'), join(stage, 'README.md'));
  const name = execFileSync('npm', ['pack', '--silent', '--pack-destination', resolve(out)], { cwd: stage, encoding: 'utf8' });
  process.stdout.write(name);
} finally {
  rmSync(stage, { recursive: true, force: true });
}
