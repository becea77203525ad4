// The demonstration's printers: every job a queue prints becomes a file in
// one folder, a PDF bill as the PDF it is, a thermal ticket (a KOT, or a
// bill on a thermal preset) as the text a printer would put on paper.
import fs from "node:fs";
import path from "node:path";

// The printer commands of the thermal tickets, by their lead byte and the
// next: how many bytes each takes in all. ESC/POS puts a raster image
// (GS v 0) behind a header of its size; it prints no text.
const ESC = 0x1b;
const GS = 0x1d;
const commandLength = {
  [ESC]: { 0x40: 2, 0x21: 3, 0x45: 3, 0x61: 3, 0x64: 3, 0x4d: 3, 0x2d: 3, 0x47: 3, 0x74: 3, 0x4a: 3, 0x32: 2, 0x33: 3 },
  [GS]: { 0x21: 3, 0x42: 3, 0x48: 3, 0x4c: 4, 0x57: 4, 0x68: 3, 0x77: 3 },
};

// The text of a thermal ticket: its printer commands dropped, its UTF-8
// text and line feeds kept, a raster image noted as such.
export function ticketText(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i];
    if (b === ESC || b === GS) {
      const next = bytes[i + 1];
      if (b === GS && next === 0x56) {
        // GS V m [n]: the cut; m 65 and 66 carry a feed count.
        i += bytes[i + 2] === 0x41 || bytes[i + 2] === 0x42 ? 4 : 3;
        continue;
      }
      if (b === GS && next === 0x76 && bytes[i + 2] === 0x30) {
        // GS v 0 m xL xH yL yH, then xL+256*xH bytes per row for yL+256*yH rows.
        const width = bytes[i + 4] + 256 * bytes[i + 5];
        const height = bytes[i + 6] + 256 * bytes[i + 7];
        out.push(...Buffer.from("[image]\n"));
        i += 8 + width * height;
        continue;
      }
      i += commandLength[b][next] ?? 2;
      continue;
    }
    if (b === 0x0a || b >= 0x20) out.push(b);
    i++;
  }
  return Buffer.from(out).toString("utf8");
}

// Writes each job of queue `queue` into `folder` (made when missing) as
// "<India time>-<queue>-<n>.pdf" or ".txt", whole (a temporary name, then
// the final one), and tells `onSaved(file)`.
export function printsInto(folder, queue, onSaved = () => {}) {
  let n = 0;
  return (bytes) => {
    const pdf = bytes.subarray(0, 5).toString("latin1") === "%PDF-";
    // 20250307-130500-123: the restaurant's wall clock to the millisecond.
    const stamp = new Date(Date.now() + 330 * 60000).toISOString().replace(/[-:]/g, "").replace("T", "-").replace(".", "-").slice(0, 19);
    const file = path.join(folder, `${stamp}-${queue}-${++n}.${pdf ? "pdf" : "txt"}`);
    try {
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(file + ".part", pdf ? bytes : ticketText(bytes));
      fs.renameSync(file + ".part", file);
      onSaved(file);
    } catch (e) {
      console.error(`Demo printer ${queue}: could not keep a job (${e.message})`);
    }
  };
}
