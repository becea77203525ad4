// The page set's own lint rules (eslint.config.mjs) bite where they should:
// a rule whose selector matched nothing, or an override on the wrong file,
// would let every page module pass unseen.
import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";

const root = fileURLToPath(new URL("..", import.meta.url));
const eslint = new ESLint({ cwd: root });

// The rules a text breaks, as the file `file` of the page set.
async function broken(file, code) {
  const [result] = await eslint.lintText(code, { filePath: path.join(root, file) });
  return result.messages.map((m) => m.ruleId || m.message);
}

test("page modules neither write to the window nor call the alert library", async () => {
  const cases = [
    ["window.currentTableId = 4;", ["no-restricted-syntax"]],
    ['window["pendingPrintAction"] = "submitKot|1";', ["no-restricted-syntax"]],
    ["window.retries++;", ["no-restricted-syntax"]],
    ["delete window.callbackAnyMdl;", ["no-restricted-syntax"]],
    ["Object.assign(window, { promoMode: 0 });", ["no-restricted-syntax"]],
    ['Object.defineProperty(window, "Toast", { value: 1 });', ["no-restricted-syntax"]],
    ["globalThis.config = {};", ["no-restricted-syntax"]],
    ['Swal.fire({ icon: "warning", text: "please enter value" });', ["no-restricted-properties"]],
    ["Swal.mixin({ toast: true });", ["no-restricted-properties"]],
    ["export const mode = () => window.qdPageState.session.appModeStatus;", ["no-restricted-properties"]],
    ['import { toast } from "./dialogs.js";', ["no-unused-vars"]],
    // What a page module may do with the window and the page state.
    ['window.location.hash = "#login"; export const at = window.WebBaseURL;', []],
    ['import { discount } from "./page_state.js"; Object.assign(discount, { promoMode: 0 });', []],
  ];
  for (const [code, rules] of cases) assert.deepEqual(await broken("src/assets/js/probe.js", code), rules, code);
});

test("the shell writes to the window; only the dialogs module calls the alert library", async () => {
  assert.deepEqual(await broken("src/assets/js/shell.js", "window.qdPageState = {}; window.submitLoginForm = () => false;"), []);
  assert.deepEqual(await broken("src/assets/js/shell.js", 'Swal.fire({ text: "x" });'), ["no-restricted-properties"]);
  assert.deepEqual(await broken("src/assets/js/dialogs.js", 'export const a = () => Swal.fire({ text: "x" });'), []);
  assert.deepEqual(await broken("src/assets/js/dialogs.js", "window.Toast = {};"), ["no-restricted-syntax"]);
});

test("a dialog opens and closes through the dialogs module only", async () => {
  for (const code of ['$("#offlineModeAlert").modal("hide");', 'export const close = (d) => d.modal("hide");', '$("#customer_details").modal({ backdrop: "static", show: true });']) {
    for (const file of ["src/assets/js/probe.js", "src/assets/js/shell.js"]) assert.deepEqual(await broken(file, code), ["no-restricted-syntax"], `${code} in ${file}`);
    assert.deepEqual(await broken("src/assets/js/dialogs.js", code), [], `${code} in dialogs.js`);
  }
  assert.deepEqual(await broken("src/assets/js/probe.js", 'import { hideDialog } from "./dialogs.js"; hideDialog("#offlineModeAlert");'), []);
});
