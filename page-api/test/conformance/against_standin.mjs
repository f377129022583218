// Runs the call script against the stand-in and prints the outcomes as JSON:
//   node against_standin.mjs QUEUE...
import { createStandin } from '../../dist/standin.js';
import { likeTheTestMachine, runCalls } from './calls.mjs';

const standin = createStandin({ origin: 'https://pos.quorvane.test', appHost: 'pos.quorvane.test', vendorDomain: 'quorvane.test' });
likeTheTestMachine(standin, process.argv.slice(2));
process.stdout.write(JSON.stringify(await runCalls(standin.api)));
