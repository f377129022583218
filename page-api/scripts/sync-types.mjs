// Brings docs/quorvane.d.ts and the package's types back in line.
//   node page-api/scripts/sync-types.mjs              writes docs/quorvane.d.ts from the package
//   node page-api/scripts/sync-types.mjs --from-docs  takes docs/quorvane.d.ts into the package
//                                                     (after a merge that added commands there)
import { copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(dirname(fileURLToPath(import.meta.url)));
const packaged = join(here, 'src', 'quorvane.d.ts');
const docs = join(dirname(here), 'docs', 'quorvane.d.ts');
if (process.argv.includes('--from-docs')) copyFileSync(docs, packaged);
else copyFileSync(packaged, docs);
