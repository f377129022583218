// Compares what the access check's URL reader read with the WHATWG URL parser of Node.js.
// Input: the JSON lines of `url_fuzz --emit`. Fails when we admitted an address whose host,
// as the reference reads it, is not ours, or when we read a different host than it does.
import { readFileSync } from 'node:fs';

const appHost = 'pos.quorvane.test';
const vendor = 'quorvane.test';
const special = new Set(['http', 'https', 'ws', 'wss', 'ftp']);

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
let failures = 0;
let compared = 0;
let stricter = 0;
let admitted = 0;
const fail = (input, why) => {
  if (failures++ < 20) console.error(`${why}: ${JSON.stringify(input)}`);
};

for (const line of lines) {
  const ours = JSON.parse(line);
  let ref = null;
  try {
    ref = new URL(ours.input);
  } catch {
    ref = null;
  }
  if (ours.admitted) {
    admitted++;
    const host = ref && ref.hostname;
    const fine = ref && ref.protocol === 'https:' &&
      (host === appHost || (host.length > vendor.length + 1 && host.endsWith('.' + vendor)));
    if (!fine) fail(ours.input, `admitted, but the reference reads ${ref ? ref.href : 'a failure'}`);
  }
  if (ours.ok && special.has(ours.scheme) && ours.kind === 'domain') {
    compared++;
    if (!ref) fail(ours.input, 'we read a domain, the reference fails');
    else if (ref.hostname !== ours.host || ref.protocol !== ours.scheme + ':' ||
             ref.port !== (ours.port === null ? '' : String(ours.port)))
      fail(ours.input, `we read ${ours.scheme}://${ours.host}:${ours.port}, the reference ${ref.href}`);
  } else if (!ours.ok && ref && ref.protocol === 'https:' && ref.hostname === appHost) {
    stricter++;
  }
}
console.log(`${lines.length} inputs, ${compared} hosts compared, ${admitted} admitted, ` +
            `${stricter} refused where the reference reads the app host, ${failures} failures`);
process.exit(failures === 0 && compared > 1000 && admitted > 100 ? 0 : 1);
