// A one-page A4 PDF of lines of text, written by hand for the demonstration
// back office's reports: its first line in bold, the others regular, in
// Liberation Mono (the face of the counter's receipts, from the
// fonts-liberation2 package the build embeds it from), both faces embedded
// whole, so that the report reads the same on every computer. Text is set
// in the Windows code page of Western Europe (WinAnsiEncoding); a character
// outside it prints as "?".
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const fontDirs = ["/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"];
const faces = [
  { file: "LiberationMono-Regular.ttf", name: "LiberationMono", stemV: 80 },
  { file: "LiberationMono-Bold.ttf", name: "LiberationMono-Bold", stemV: 140 },
];

// WinAnsiEncoding: the codes from 0x80 to 0x9F that are not Latin-1's; the
// others from 0x20 up are the Unicode code point of the same number.
const winAnsiHigh = {
  0x80: 0x20ac, 0x82: 0x201a, 0x83: 0x0192, 0x84: 0x201e, 0x85: 0x2026, 0x86: 0x2020, 0x87: 0x2021, 0x88: 0x02c6,
  0x89: 0x2030, 0x8a: 0x0160, 0x8b: 0x2039, 0x8c: 0x0152, 0x8e: 0x017d, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201c,
  0x94: 0x201d, 0x95: 0x2022, 0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02dc, 0x99: 0x2122, 0x9a: 0x0161, 0x9b: 0x203a,
  0x9c: 0x0153, 0x9e: 0x017e, 0x9f: 0x0178,
};
const unicodeOf = (code) => (code >= 0x80 && code <= 0x9f ? winAnsiHigh[code] : code);
const codeOf = new Map();
for (let code = 0x20; code <= 0xff; code++) if (code !== 0x7f && unicodeOf(code) !== undefined) codeOf.set(unicodeOf(code), code);

// The table offsets of a TrueType file, by tag.
function tablesOf(ttf) {
  const tables = {};
  for (let i = 0, n = ttf.readUInt16BE(4); i < n; i++) {
    const at = 12 + 16 * i;
    tables[ttf.toString("latin1", at, at + 4)] = ttf.readUInt32BE(at + 8);
  }
  return tables;
}

// The glyph of a code point, from the Windows Unicode (3, 1) map of format
// 4; 0 (the missing glyph) when it has none.
function glyphMap(ttf, cmap) {
  let sub = -1;
  for (let i = 0, n = ttf.readUInt16BE(cmap + 2); i < n; i++) {
    const at = cmap + 4 + 8 * i;
    if (ttf.readUInt16BE(at) === 3 && ttf.readUInt16BE(at + 2) === 1) sub = cmap + ttf.readUInt32BE(at + 4);
  }
  if (sub < 0 || ttf.readUInt16BE(sub) !== 4) throw new Error("no Unicode map of format 4");
  const segments = ttf.readUInt16BE(sub + 6) / 2;
  const ends = sub + 14;
  const starts = ends + 2 * segments + 2;
  const deltas = starts + 2 * segments;
  const offsets = deltas + 2 * segments;
  return (cp) => {
    for (let s = 0; s < segments; s++) {
      if (cp > ttf.readUInt16BE(ends + 2 * s)) continue;
      const start = ttf.readUInt16BE(starts + 2 * s);
      if (cp < start) return 0;
      const delta = ttf.readInt16BE(deltas + 2 * s);
      const offset = ttf.readUInt16BE(offsets + 2 * s);
      if (offset === 0) return (cp + delta) & 0xffff;
      const glyph = ttf.readUInt16BE(offsets + 2 * s + offset + 2 * (cp - start));
      return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
    }
    return 0;
  };
}

// What a PDF needs of a face: its file and metrics in thousandths of the
// em, and the advance width of each code from 0x20 to 0xFF.
function readFace(face) {
  const dir = fontDirs.find((d) => fs.existsSync(path.join(d, face.file)));
  if (!dir) throw new Error(`the report's font ${face.file} is not in ${fontDirs.join(" or ")}: install fonts-liberation2`);
  const ttf = fs.readFileSync(path.join(dir, face.file));
  const t = tablesOf(ttf);
  const em = ttf.readUInt16BE(t.head + 18);
  const unit = (v) => Math.round((v * 1000) / em);
  const metrics = ttf.readUInt16BE(t.hhea + 34);
  const glyph = glyphMap(ttf, t.cmap);
  const advance = (g) => unit(ttf.readUInt16BE(t.hmtx + 4 * Math.min(g, metrics - 1)));
  const widths = [];
  for (let code = 0x20; code <= 0xff; code++) widths.push(unicodeOf(code) === undefined ? 0 : advance(glyph(unicodeOf(code))));
  return {
    ...face,
    ttf,
    widths,
    bbox: [36, 38, 40, 42].map((o) => unit(ttf.readInt16BE(t.head + o))),
    ascent: unit(ttf.readInt16BE(t.hhea + 4)),
    descent: unit(ttf.readInt16BE(t.hhea + 6)),
    capHeight: t["OS/2"] && ttf.readUInt16BE(t["OS/2"]) >= 2 ? unit(ttf.readInt16BE(t["OS/2"] + 88)) : unit(ttf.readInt16BE(t.hhea + 4)),
    italicAngle: ttf.readInt32BE(t.post + 4) / 65536,
    fixedPitch: ttf.readUInt32BE(t.post + 12) !== 0,
  };
}

let loaded;
const loadFaces = () => (loaded ??= faces.map(readFace));

// A text as a PDF string of WinAnsi bytes.
function pdfString(text) {
  let out = "(";
  for (const ch of String(text)) {
    const code = codeOf.get(ch.codePointAt(0)) ?? 0x3f;
    out += code === 0x28 || code === 0x29 || code === 0x5c ? "\\" + String.fromCharCode(code) : String.fromCharCode(code);
  }
  return out + ")";
}

// The PDF's bytes: `lines` top down from the top left, 12 points high, 16
// apart; the first in bold.
export function textPdf(lines) {
  const [regular, bold] = loadFaces();
  const content = Buffer.from(
    `BT /F2 12 Tf 16 TL 50 800 Td ${lines.map((l, i) => `${i === 1 ? "/F1 12 Tf " : ""}${pdfString(l)} '`).join(" ")} ET`,
    "latin1",
  );
  const stream = (dict, bytes) => [Buffer.from(`<< ${dict} /Length ${bytes.length} >>\nstream\n`, "latin1"), bytes, Buffer.from("\nendstream", "latin1")];
  // Objects 5 to 7 hold the regular face, 8 to 10 the bold one.
  const font = (face, first) => {
    const file = zlib.deflateSync(face.ttf);
    return [
      [`<< /Type /Font /Subtype /TrueType /BaseFont /${face.name} /FirstChar 32 /LastChar 255 /Widths [${face.widths.join(" ")}] ` +
        `/Encoding /WinAnsiEncoding /FontDescriptor ${first + 1} 0 R >>`],
      [`<< /Type /FontDescriptor /FontName /${face.name} /Flags ${32 + (face.fixedPitch ? 1 : 0)} /FontBBox [${face.bbox.join(" ")}] ` +
        `/ItalicAngle ${face.italicAngle} /Ascent ${face.ascent} /Descent ${face.descent} /CapHeight ${face.capHeight} ` +
        `/StemV ${face.stemV} /FontFile2 ${first + 2} 0 R >>`],
      stream(`/Length1 ${face.ttf.length} /Filter /FlateDecode`, file),
    ];
  };
  const objects = [
    ["<< /Type /Catalog /Pages 2 0 R >>"],
    ["<< /Type /Pages /Kids [3 0 R] /Count 1 >>"],
    ["<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R /F2 8 0 R >> >> /Contents 4 0 R >>"],
    stream("", content),
    ...font(regular, 5),
    ...font(bold, 8),
  ];
  const parts = [Buffer.from("%PDF-1.4\n", "latin1")];
  let size = parts[0].length;
  const add = (part) => {
    const b = Buffer.isBuffer(part) ? part : Buffer.from(part, "latin1");
    parts.push(b);
    size += b.length;
  };
  const offsets = objects.map((pieces, i) => {
    const at = size;
    add(`${i + 1} 0 obj\n`);
    pieces.forEach(add);
    add("\nendobj\n");
    return at;
  });
  const xref = size;
  add(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`);
  for (const at of offsets) add(`${String(at).padStart(10, "0")} 00000 n \n`);
  add(`trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);
  return Buffer.concat(parts);
}
