// The demo till: lists printers, prints an ESC/POS receipt and a small PDF label through the
// shell's host commands, and shows every answer, success or error text, as the page receives it.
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

function setUp() {
  const buttons = ["refresh", "print-receipt", "print-label"].map($);
  if (!shell || typeof shell.invoke !== "function") {
    $("shell").textContent = "Not running inside the quorvane shell: printing is not available.";
    for (const button of buttons) button.disabled = true;
    return;
  }
  $("shell").textContent = "Running inside the quorvane shell.";
  $("refresh").addEventListener("click", listPrinters);
  $("print-receipt").addEventListener("click", () =>
    call("print_raw", "print_raw", { printer: $("printers").value, data: receiptBytes($("receipt").value) }));
  $("print-label").addEventListener("click", () =>
    call("print_pdf", "print_pdf", { printer: $("printers").value, base64: btoa(labelPdf($("label-text").value)) }));
  listPrinters();
}

setUp();
