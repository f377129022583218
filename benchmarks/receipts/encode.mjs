// The usual web POS bridge's last step: a PNG screenshot of the receipt turned into ESC/POS raster
// bytes by esc-pos-encoder (from the npm registry), written to a file.
//   node encode.mjs IN.png OUT.bin
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
const require = createRequire(process.env.NODE_MODULES + '/');
const { PNG } = require('pngjs');
const EscPosEncoder = (await import(process.env.NODE_MODULES + '/esc-pos-encoder/dist/esc-pos-encoder.mjs')).default;

const png = PNG.sync.read(readFileSync(process.argv[2]));
// The encoder takes heights in whole bytes of dots: the picture is padded with white rows.
const height = Math.ceil(png.height / 8) * 8;
const data = new Uint8ClampedArray(png.width * height * 4).fill(255);
data.set(png.data);
const bytes = new EscPosEncoder()
  .initialize()
  .image({ data, width: png.width, height }, png.width, height, 'threshold', 128)
  .newline().newline().newline()
  .cut('partial')
  .encode();
writeFileSync(process.argv[3], bytes);
