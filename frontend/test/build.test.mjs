// The page set as build.mjs makes it: the program a restaurant runs carries
// no test hook; a test build carries them, loaded before the pages' own
// modules.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qd-page-set-"));
after(() => fs.rmSync(work, { recursive: true, force: true }));

function build(name, ...options) {
  const dist = path.join(work, name);
  execFileSync(process.execPath, [path.join(root, "build.mjs"), "--dist", dist, ...options], { stdio: "pipe" });
  return dist;
}

const read = (dist, file) => fs.readFileSync(path.join(dist, file), "utf8");
const code = (text) =>
  text
    .split("\n")
    .filter((line) => !/^\s*\/\//.test(line))
    .join("\n");
const scripts = (html) => [...html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]);

test("the shipped page set has no test hook; a test build loads them after the bridge and before the shell", () => {
  const shipped = build("shipped");
  assert.equal(fs.existsSync(path.join(shipped, "assets/js/test_hooks.js")), false);
  assert.equal(read(shipped, "index.html"), fs.readFileSync(path.join(root, "src/index.html"), "utf8"));
  // Nothing the tests reach into the page by is in the code of a shipped
  // module (a comment may name it).
  for (const file of fs.readdirSync(path.join(shipped, "assets/js"))) {
    assert.doesNotMatch(code(read(shipped, `assets/js/${file}`)), /qdPageState|qdPendingCalls|pendingCalls|qdCloudDeadline|WebBaseURL/, file);
  }

  const tested = build("tested", "--test-hooks");
  assert.equal(read(tested, "assets/js/test_hooks.js"), fs.readFileSync(path.join(root, "test/pages/test_hooks.js"), "utf8"));
  const order = scripts(read(tested, "index.html"));
  const at = (src) => order.indexOf(src);
  assert.ok(at("assets/js/bridge.js") >= 0 && at("assets/js/bridge.js") < at("assets/js/test_hooks.js"), order.join(" "));
  assert.equal(at("assets/js/test_hooks.js") + 1, at("assets/js/index.js"), order.join(" "));
});
