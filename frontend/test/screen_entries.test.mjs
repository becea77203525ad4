// The table of screen entry points, read from the page modules' source: every
// name a module looks up is registered by a screen.
// A misspelt name fails here before any browser runs.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const jsDir = fileURLToPath(new URL("../src/assets/js/", import.meta.url));
const sources = fs
  .readdirSync(jsDir)
  .filter((f) => f.endsWith(".js"))
  .map((f) => ({ file: f, text: fs.readFileSync(path.join(jsDir, f), "utf8") }));

// The text between the bracket at `open` and its partner, strings and
// comments skipped.
function enclosed(text, open) {
  const pairs = { "(": ")", "{": "}", "[": "]" };
  const stack = [];
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'" || c === "`") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === "\\") i++;
      continue;
    }
    if (c === "/" && text[i + 1] === "/") {
      i = text.indexOf("\n", i);
      continue;
    }
    if (pairs[c]) stack.push(pairs[c]);
    else if (c === stack[stack.length - 1]) {
      stack.pop();
      if (stack.length === 0) return text.slice(open + 1, i);
    }
  }
  throw new Error("unbalanced brackets");
}

// The top-level parts of a list (arguments, object members), split at
// commas outside brackets and strings.
function topLevelParts(body) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i <= body.length; i++) {
    const c = body[i];
    if (c === '"' || c === "'" || c === "`") {
      for (i++; i < body.length && body[i] !== c; i++) if (body[i] === "\\") i++;
      continue;
    }
    if (c === "/" && body[i + 1] === "/") {
      const end = body.indexOf("\n", i);
      i = end < 0 ? body.length - 1 : end;
      continue;
    }
    if (c !== undefined && "({[".includes(c)) depth++;
    else if (c !== undefined && ")}]".includes(c)) depth--;
    if ((c === "," && depth === 0) || i === body.length) {
      parts.push(body.slice(start, i));
      start = i + 1;
    }
  }
  return parts.map((p) => p.replace(/\/\/.*$/gm, "").trim()).filter(Boolean);
}

// The keys of an object literal's top level: `name,`, `name: value`.
const keysOf = (body) => topLevelParts(body).map((p) => (p.match(/^([A-Za-z_$][\w$]*)/) || [])[1]).filter(Boolean);

// The table's own module only describes the calls in its comments.
function objectArgsOf(call) {
  const found = [];
  for (const { file, text } of sources) {
    if (file === "screens.js") continue;
    const re = new RegExp(`\\b${call}\\(\\s*\\{`, "g");
    for (const m of text.matchAll(re)) {
      const brace = m.index + m[0].length - 1;
      for (const name of keysOf(enclosed(text, brace))) found.push({ file, name });
    }
  }
  return found;
}

function lookups() {
  const found = [];
  for (const { file, text } of sources) {
    if (file === "screens.js") continue;
    for (const m of text.matchAll(/\b(callEntry|entry|hasEntry)\(/g)) {
      // The first argument: a name, or an expression choosing between names.
      const [first = ""] = topLevelParts(enclosed(text, m.index + m[0].length - 1));
      for (const s of first.matchAll(/"([^"]+)"/g)) found.push({ file, name: s[1] });
    }
  }
  return found;
}

test("every entry point looked up is registered", () => {
  const registered = new Set(objectArgsOf("registerEntries").map((e) => e.name));
  const looked = lookups();
  assert.ok(registered.has("fetchTables") && registered.has("checkDayEnd") && looked.length > 50, "the source was read");
  const unknown = looked.filter((l) => !registered.has(l.name)).map((l) => `${l.file}: ${l.name}`);
  assert.deepEqual(unknown, []);
});

test("modules reach other screens through the table only", () => {
  const registered = new Set(objectArgsOf("registerEntries").map((e) => e.name));
  const direct = [];
  for (const { file, text } of sources) {
    if (/\bcallIfDefined\b/.test(text)) direct.push(`${file}: callIfDefined`);
    for (const m of text.matchAll(/\bwindow\.([A-Za-z_$][\w$]*)\s*(\(|=(?!=))/g)) {
      if (registered.has(m[1])) direct.push(`${file}: window.${m[1]}`);
    }
  }
  assert.deepEqual(direct, []);
});

test("no page module imports the shell's top or a view", () => {
  // Views and the shell are started by the router; screens import only the
  // modules below them (shared helpers, the table, their own parts).
  const tops = ["shell.js", "index.js", "login.js", "header.js", "billing.js"];
  const offenders = [];
  for (const { file, text } of sources) {
    for (const m of text.matchAll(/^import[^;]*?from\s+"\.\/([\w.-]+)"/gm)) {
      if (tops.includes(m[1]) && file !== "index.js") offenders.push(`${file} imports ${m[1]}`);
    }
  }
  assert.deepEqual(offenders, []);
});
