// Builds the page set DIST from src/ and the page libraries installed by
// `npm ci`, and, with --embed FILE, writes the C++ table of every file of it
// that the program carries (path, bytes, media type). FILE is rewritten only
// when its content changes, so an unchanged page set compiles nothing again.
// With --depfile DEPS it also writes, in the make syntax that ninja reads,
// every file and folder it read, so that the build runs it again only when
// one of them changes (a file added to src/ changes its folder). With
// --test-hooks the page set is a test build's: it carries the browser tests'
// reach into the page (test/pages/test_hooks.js), loaded before the pages'
// own modules; without it, as the program a restaurant runs is built, none.
//
// Nothing is written inside frontend/: DIST, FILE and DEPS are the build's
// (CMake puts them under the build directory), so a checkout may be read-only
// and two builds of it do not race.
//
//   node build.mjs --dist DIR [--embed out.cpp] [--depfile out.d] [--test-hooks]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.dirname(fileURLToPath(import.meta.url));
const src = path.join(root, "src");
const modules = path.join(root, "node_modules");

function option(name) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? path.resolve(process.argv[i + 1]) : null;
}

function fail(message) {
  console.error(`frontend/build.mjs: ${message}`);
  process.exit(1);
}

const dist = option("--dist");
if (!dist) fail("usage: node build.mjs --dist DIR [--embed out.cpp] [--depfile out.d] [--test-hooks]");
// DIST is emptied first: never a folder of the sources.
const fromRoot = path.relative(root, dist);
if (fromRoot !== ".." && !fromRoot.startsWith(".." + path.sep)) fail(`--dist ${dist} is inside frontend/: give a folder of the build`);

// Without its libraries the page set would load but not work: the build
// stops instead of carrying it. npm rewrites node_modules/.package-lock.json
// whenever it changes what is installed.
const installed = path.join(modules, ".package-lock.json");
if (!fs.existsSync(installed)) fail("frontend/node_modules is missing: run `npm ci` in frontend/ first (the pages need their libraries)");

// Every file and folder read, for --depfile.
const inputs = [fileURLToPath(import.meta.url), path.join(root, "package-lock.json"), modules, installed];

// What the pages load from each library; stylesheets bring the files their
// url(...) references name.
const vendor = [
  "jquery/dist/jquery.min.js",
  "bootstrap/dist/css/bootstrap.min.css",
  "bootstrap/dist/js/bootstrap.bundle.min.js",
  "select2/dist/js/select2.min.js",
  "select2/dist/css/select2.min.css",
  "sweetalert2/dist/sweetalert2.min.js",
  "sweetalert2/dist/sweetalert2.min.css",
  "datatables.net/js/jquery.dataTables.min.js",
  "datatables.net-bs4/js/dataTables.bootstrap4.min.js",
  "datatables.net-bs4/css/dataTables.bootstrap4.min.css",
  "datatables.net-responsive/js/dataTables.responsive.min.js",
  "datatables.net-responsive-bs4/js/responsive.bootstrap4.min.js",
  "datatables.net-responsive-bs4/css/responsive.bootstrap4.min.css",
  "dayjs/dayjs.min.js",
  "dayjs/plugin/relativeTime.js",
  "material-icons/iconfont/filled.css",
  "@fontsource/nunito/400.css",
  "@fontsource/nunito/600.css",
  "@fontsource/nunito/700.css",
];

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

function copyTree(from, to) {
  inputs.push(from);
  for (const entry of fs.readdirSync(from, { withFileTypes: true })) {
    const a = path.join(from, entry.name);
    const b = path.join(to, entry.name);
    if (entry.isDirectory()) copyTree(a, b);
    else {
      copy(a, b);
      inputs.push(a);
    }
  }
}

function copyVendor() {
  for (const file of vendor) {
    const from = path.join(modules, file);
    if (!fs.existsSync(from)) fail(`frontend/node_modules has no ${file}: run \`npm ci\` in frontend/ (the installed libraries are not the locked ones)`);
    const to = path.join(dist, "assets", "vendor", file);
    copy(from, to);
    inputs.push(from);
    if (!file.endsWith(".css")) continue;
    const css = fs.readFileSync(from, "utf8");
    for (const m of css.matchAll(/url\(\s*["']?([^"')?#]+)[^)]*\)/g)) {
      const ref = m[1];
      if (/^(data:|[a-z]+:|\/)/i.test(ref)) continue;
      const a = path.join(path.dirname(from), ref);
      if (fs.existsSync(a)) {
        copy(a, path.join(path.dirname(to), ref));
        inputs.push(a);
      }
    }
  }
}

// The test build's hooks: their module beside the pages' own, and its
// script tag just before the shell's entry, so that it runs first.
function addTestHooks() {
  const from = path.join(root, "test", "pages", "test_hooks.js");
  copy(from, path.join(dist, "assets", "js", "test_hooks.js"));
  inputs.push(from);
  const index = path.join(dist, "index.html");
  const entry = '<script type="module" src="assets/js/index.js"></script>';
  const html = fs.readFileSync(index, "utf8");
  if (html.split(entry).length !== 2) fail(`src/index.html does not load the shell's entry once as ${entry}: the test hooks have no place`);
  fs.writeFileSync(index, html.replace(entry, '<script type="module" src="assets/js/test_hooks.js"></script>\n  ' + entry));
}

const mimeTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".map": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
  ".otf": "font/otf",
  ".eot": "application/vnd.ms-fontobject",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
};

function listFiles(dir, prefix = "") {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...listFiles(path.join(dir, entry.name), rel));
    else out.push(rel);
  }
  return out;
}

// Bytes as a C++ string literal: printable ASCII as it is, the rest as
// three-digit octal escapes (which never swallow a following digit).
function literal(bytes) {
  const lines = [];
  let line = "";
  for (const b of bytes) {
    const c = String.fromCharCode(b);
    if (b >= 0x20 && b < 0x7f && c !== '"' && c !== "\\" && c !== "?") line += c;
    else line += "\\" + b.toString(8).padStart(3, "0");
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = "";
    }
  }
  if (line || lines.length === 0) lines.push(`"${line}"`);
  return lines.join("\n    ");
}

function writeEmbed(out) {
  const files = listFiles(dist);
  const parts = [
    "// Generated at build time from frontend/src and the page libraries by frontend/build.mjs; do not edit.",
    '#include "backend/shell/embedded_files.h"',
    "",
    "namespace qd::shell {",
    "namespace {",
    "",
  ];
  files.forEach((f, i) => {
    const bytes = fs.readFileSync(path.join(dist, f));
    parts.push(`// ${f}`, `const char kFile${i}[] =\n    ${literal(bytes)};`, "");
  });
  parts.push("const EmbeddedFile kFiles[] = {");
  files.forEach((f, i) => {
    const size = fs.statSync(path.join(dist, f)).size;
    const mime = mimeTypes[path.extname(f).toLowerCase()] || "application/octet-stream";
    parts.push(`    {"${f}", std::string_view(kFile${i}, ${size}), "${mime}"},`);
  });
  if (files.length === 0) parts.push('    {"", std::string_view(), ""},');
  parts.push(
    "};",
    "",
    "}  // namespace",
    "",
    `std::span<const EmbeddedFile> EmbeddedFiles() { return std::span<const EmbeddedFile>(kFiles, ${files.length}); }`,
    "",
    "}  // namespace qd::shell",
    "",
  );
  writeIfChanged(out, parts.join("\n"));
}

function writeIfChanged(file, text) {
  if (fs.existsSync(file) && fs.readFileSync(file, "utf8") === text) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file + ".tmp", text);
  fs.renameSync(file + ".tmp", file);
}

// "target: input input ...", with spaces, '#' and '$' escaped as ninja reads them.
function writeDepfile(out, target) {
  const escape = (p) => p.replace(/[ #$]/g, (c) => (c === "$" ? "$$" : "\\" + c));
  writeIfChanged(out, `${escape(target)}: \\\n  ${[...new Set(inputs)].map(escape).join(" \\\n  ")}\n`);
}

fs.rmSync(dist, { recursive: true, force: true });
copyTree(src, dist);
copyVendor();
if (process.argv.includes("--test-hooks")) addTestHooks();
const embed = option("--embed");
if (embed) writeEmbed(embed);
const depfile = option("--depfile");
if (depfile) writeDepfile(depfile, embed ?? dist);
