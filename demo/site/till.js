// The demo till: lists printers with their state (kept current by printers-changed), shows the
// receipt printer's paper and cover, prints an ESC/POS receipt (as text, as exact CP858 bytes, or
// drawn from HTML with the shop's logo and the invoice's QR code), opens the cash drawer, prints a small PDF label and follows each job to its end
// through the shell's host commands, showing every answer as the page receives it.
"use strict";

const shell = window.quorvane;
const $ = (id) => document.getElementById(id);

function report(what, ok, detail) {
  const item = document.createElement("li");
  item.className = ok ? "ok" : "failed";
  item.textContent = `${new Date().toLocaleTimeString()} ${what}: ${detail}`;
  $("results").prepend(item);
}

async function call(what, command, args) {
  try {
    const result = await shell.invoke(command, args);
    report(what, true, JSON.stringify(result));
    return result;
  } catch (reason) {
    report(what, false, String(reason));
    return undefined;
  }
}

async function listPrinters() {
  const names = await call("list_printers", "list_printers");
  if (!Array.isArray(names)) return;
  const select = $("printers");
  const previous = select.value;
  select.replaceChildren(...names.map((name) => new Option(name, name)));
  if (names.includes(previous)) select.value = previous;
}

function badge(state) {
  const span = document.createElement("span");
  span.className = `badge ${state}`;
  span.textContent = state;
  return span;
}

// The receipt role is bound to the printer's id, which survives the queue being renamed or made
// again for the same device; the name is only shown.
const receiptRole = {
  get id() {
    return localStorage.getItem("receipt-printer-id");
  },
  set id(value) {
    localStorage.setItem("receipt-printer-id", value);
  },
};

// The till's status line: the spooler's word on the receipt printer and the device's own answer
// (paper and cover), asked with ESC/POS real-time status requests.
async function showTillStatus(records) {
  const line = $("till-status");
  const id = receiptRole.id;
  if (!id) return;
  const record = records.find((r) => r.id === id);
  if (!record) {
    line.textContent = "Receipt printer: not connected.";
    return;
  }
  try {
    const device = await shell.invoke("device_status", { printer_id: id, protocol: "escpos" });
    const paper = { ok: "paper ok", near_end: "paper near end", out: "paper out" }[device.paper];
    const cover = device.cover_open ? "cover open" : "cover closed";
    const drawer = device.drawer_open ? ", drawer open" : "";
    line.replaceChildren(`Receipt printer ${record.name}: `, badge(device.online ? "idle" : "offline"), ` ${paper}, ${cover}${drawer}`);
  } catch (reason) {
    line.replaceChildren(`Receipt printer ${record.name}: `, badge(record.state), ` ${reason}`);
  }
}

function showRecords(records) {
  showTillStatus(records);
  $("printer-states").replaceChildren(
    ...records.map((record) => {
      const item = document.createElement("li");
      const reasons = record.reasons.length ? ` (${record.reasons.join(", ")})` : "";
      const accepting = record.accepting_jobs ? "" : ", not accepting jobs";
      item.append(badge(record.state), `${record.name}${record.default ? " · default" : ""}${reasons}` +
        `, ${record.queued_jobs} queued${accepting} · ${record.connection}` +
        `${record.id === receiptRole.id ? " · receipt printer" : ""}`);
      return item;
    }),
  );
}

async function showPrinterStates() {
  const records = await call("printer_status", "printer_status", {});
  if (Array.isArray(records)) showRecords(records);
}

// Asks for the job's state until it is settled, showing each step.
async function followJob(printer, job) {
  const progress = $("job-progress");
  if (job === null) {
    progress.textContent = "Job handed to the printer (no job id to follow).";
    return;
  }
  for (let i = 0; i < 120; i++) {
    let status;
    try {
      status = await shell.invoke("job_status", { printer, job });
    } catch (reason) {
      progress.textContent = `Job ${job}: ${reason}`;
      return;
    }
    const reasons = status.reasons.length ? ` (${status.reasons.join(", ")})` : "";
    progress.replaceChildren(`Job ${job} on ${printer}: `, badge(status.state), reasons);
    if (!["pending", "printing"].includes(status.state)) break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  showPrinterStates();
}

async function printJob(what, args) {
  const answer = await call(what, "print_job", args);
  if (answer) await followJob(args.printer, answer.job);
}

// The characters of code page 858 from 0x80 to 0xFF ("€" is 0xD5).
const CP858 =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜø£Ø×ƒáíóúñÑªº¿®¬½¼¡«»░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐" +
  "└┴┬├─┼ãÃ╚╔╩╦╠═╬¤ðÐÊËÈ€ÍÎÏ┘┌█▄¦Ì▀ÓßÔÒõÕµþÞÚÛÙýÝ¯´\u00ad±‗¾¶§÷¸°¨·¹³²■\u00a0";

// One byte per character in CP858, "?" for characters it lacks; as a Base64 text.
function cp858Base64(text) {
  let bytes = "";
  for (const ch of text) {
    const code = ch.codePointAt(0);
    const at = CP858.indexOf(ch);
    bytes += String.fromCharCode(code < 0x80 ? code : at >= 0 ? 0x80 + at : 0x3f);
  }
  return btoa(bytes);
}

// ESC @ resets the printer; GS V 0 cuts the paper after a few blank lines.
function receiptBytes(text) {
  return "\x1b@" + text.replace(/\r\n?/g, "\n") + "\n\n\n\n" + "\x1dV\x00";
}

// A one-page PDF (62 x 29 mm) with one line of Helvetica; its cross-reference offsets are counted
// in bytes, so the text is kept to printable ASCII.
function labelPdf(text) {
  const line = text.replace(/[^\x20-\x7e]/g, "?").replace(/[\\()]/g, (c) => "\\" + c);
  const content = `BT /F1 11 Tf 10 36 Td (${line}) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 176 82] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let pdf = "%PDF-1.4\n";
  const offsets = objects.map((body, i) => {
    const at = pdf.length;
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) pdf += `${String(at).padStart(10, "0")} 00000 n \n`;
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return pdf;
}

// The shop's logo, drawn by the page itself, as a PNG data: URL.
function logoDataUrl() {
  const canvas = document.createElement("canvas");
  canvas.width = 160;
  canvas.height = 160;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, 160, 160);
  g.fillStyle = "#000";
  g.beginPath();
  g.arc(80, 80, 76, 0, 2 * Math.PI);
  g.fill();
  g.fillStyle = "#fff";
  g.font = "bold 110px sans-serif";
  g.textAlign = "center";
  g.textBaseline = "middle";
  g.fillText("Q", 80, 86);
  return canvas.toDataURL("image/png");
}

// The invoice's QR code as the shop's server draws it, turned into a data: URL so the receipt
// document carries everything it shows.
async function qrDataUrl(text) {
  const blob = await (await fetch("/qr?text=" + encodeURIComponent(text), { cache: "no-store" })).blob();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

const escapeHtml = (text) => text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

// The receipt as the till lays it out: the logo, the lines of the text box, and the invoice's QR
// code, at the 80 mm paper's 576 dots.
async function receiptDocument() {
  const invoice = "https://pos.quorvane.test/invoice/" + Date.now();
  const lines = $("receipt").value.split(/\r?\n/).map((line) => `<div>${escapeHtml(line) || "&nbsp;"}</div>`).join("");
  return `<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 8px 12px; font: 26px/1.35 "DejaVu Sans Mono", monospace; color: #000; background: #fff; }
img { display: block; margin: 8px auto; }
div { white-space: pre; }
.small { font-size: 18px; text-align: center; }
</style></head><body>
<img src="${logoDataUrl()}" width="160" height="160" alt="">
${lines}
<img src="${await qrDataUrl(invoice)}" alt="">
<div class="small">${escapeHtml(invoice)}</div>
</body></html>`;
}

const receiptPaper = { width_dots: 576, dpi: 203 };

async function previewHtmlReceipt() {
  try {
    const preview = await shell.invoke("print_job", {
      printer: $("printers").value, kind: "html", html: await receiptDocument(), paper: receiptPaper,
      cut: "partial", feed_lines: 3, preview: true,
    });
    const img = $("receipt-preview");
    img.src = "data:image/png;base64," + preview.png;
    img.hidden = false;
    report("print_job (html preview)", true, `${preview.width_dots} × ${preview.height_dots} dots, ` +
      `${atob(preview.data).length} bytes`);
  } catch (reason) {
    report("print_job (html preview)", false, String(reason));
  }
}

function setUp() {
  const buttons = ["refresh", "print-receipt", "print-cp858", "open-drawer", "print-label", "bind-receipt",
                   "preview-html", "print-html"].map($);
  if (!shell || typeof shell.invoke !== "function") {
    $("shell").textContent = "Not running inside the quorvane shell: printing is not available.";
    for (const button of buttons) button.disabled = true;
    return;
  }
  $("shell").textContent = "Running inside the quorvane shell.";
  $("refresh").addEventListener("click", () => listPrinters().then(showPrinterStates));
  $("print-receipt").addEventListener("click", () =>
    call("print_raw", "print_raw", { printer: $("printers").value, data: receiptBytes($("receipt").value) }));
  $("print-label").addEventListener("click", () =>
    call("print_pdf", "print_pdf", { printer: $("printers").value, base64: btoa(labelPdf($("label-text").value)) }));
  // ESC t 19 selects CP858 before the receipt's bytes.
  $("print-cp858").addEventListener("click", () =>
    printJob("print_job (CP858 receipt)", {
      printer: $("printers").value,
      kind: "raw",
      title: "CP858 receipt",
      data: cp858Base64("\x1b@\x1bt\x13" + $("receipt").value.replace(/\r\n?/g, "\n") + "\n\n\n\n\x1dV\x00"),
    }));
  $("preview-html").addEventListener("click", previewHtmlReceipt);
  $("print-html").addEventListener("click", async () =>
    printJob("print_job (html receipt)", {
      printer: $("printers").value, kind: "html", html: await receiptDocument(), paper: receiptPaper,
      cut: "partial", feed_lines: 3,
    }));
  // ESC p 0 25 250: pulse the drawer's pin for 50 ms on, 500 ms off.
  $("open-drawer").addEventListener("click", () =>
    printJob("print_job (open drawer)", {
      printer: $("printers").value,
      kind: "raw",
      title: "drawer",
      data: btoa("\x1bp\x00\x19\xfa"),
    }));
  $("bind-receipt").addEventListener("click", async () => {
    const [record] = (await call("printer_status", "printer_status", { printer: $("printers").value })) ?? [];
    if (!record) return;
    receiptRole.id = record.id;
    showPrinterStates();
  });
  // The list follows queues that come, go or change state, without asking again.
  shell.event.listen("printers-changed", ({ payload }) => {
    listPrinters();
    showRecords(payload.printers);
  });
  listPrinters().then(showPrinterStates);
}

setUp();
