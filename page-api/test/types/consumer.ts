// A hosted application's code, compiled in strict mode against the built package.
import { printers, journal, serial, events, type QuorvanePrinterStatus } from '@quorvane/page-api';
import { createStandin } from '@quorvane/page-api/standin';

export async function printReceipt(bytes: Uint8Array): Promise<number | null> {
  const list: QuorvanePrinterStatus[] = await printers.status();
  const receipt = list.find((p) => p.connection === 'usb') ?? list[0];
  const { job } = await printers.print({ printer_id: receipt.id, kind: 'raw', data: bytes });
  await journal.append('sales', { job });
  const ports = await serial.getPorts();
  if (ports.length > 0) await ports[0].open({ baudRate: 9600 });
  await events.listen<{ printers: QuorvanePrinterStatus[] }>('printers-changed', (e) => e.payload.printers.length);
  // @ts-expect-error kind is one of raw, pdf and image
  await printers.print({ printer: 'x', kind: 'zpl', data: '' });
  return job;
}

const shell = createStandin({ origin: 'https://pos.quorvane.app' });
shell.printers.add({ name: 'Receipt', state: 'idle' });
const status: 'idle' | 'ready' | 'checking' | 'downloading' | 'installing' = shell.updater.status().state;
window.quorvane?.invoke('list_printers').then((names: string[]) => names.length);
export { status };
