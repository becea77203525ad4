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
    ['window.location.hash = "#login"; export const tall = window.innerHeight > 700;', []],
    ['import { discount } from "./page_state.js"; Object.assign(discount, { promoMode: 0 });', []],
  ];
  for (const [code, rules] of cases) assert.deepEqual(await broken("src/assets/js/probe.js", code), rules, code);
});

test("bridge.js sets window.QorvelBridge and nothing else on the window; only the dialogs module calls the alert library", async () => {
  assert.deepEqual(await broken("src/assets/js/bridge.js", "window.QorvelBridge = {};"), []);
  for (const code of ['window.WebBaseURL = "http://127.0.0.1";', "window.pendingCalls = () => 0;"]) {
    assert.deepEqual(await broken("src/assets/js/bridge.js", code), ["no-restricted-syntax"], code);
  }
  // The shell is a page module like the others: the tests' reach into the
  // page is the test build's hooks.
  assert.deepEqual(await broken("src/assets/js/shell.js", "window.submitLoginForm = () => false;"), ["no-restricted-syntax"]);
  const pageStateOut = 'import { pageState } from "./page_state.js"; window.qdPageState = pageState;';
  assert.deepEqual((await broken("src/assets/js/shell.js", pageStateOut)).sort(), ["no-restricted-properties", "no-restricted-syntax"]);
  assert.deepEqual(await broken("test/pages/test_hooks.js", 'import { pageState } from "./page_state.js"; window.qdPageState = pageState;'), []);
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

test("the order screen's state changes only through the transitions of order_state.js", async () => {
  const imported = 'import { orderScreen } from "./page_state.js"; ';
  const writes = [
    "orderScreen.currentTableId = 4;",
    'orderScreen["editInvoiceId"] = 0;',
    "orderScreen.menuItemIndex[22] = {};",
    "orderScreen.editKotIndex++;",
    "delete orderScreen.menuItemIndex[22];",
    "Object.assign(orderScreen, { editInvoiceId: 0, currentInvoiceId: 0 });",
    "Object.assign(orderScreen.menuItemIndex, { 22: {} });",
    "orderScreen.pendingPreOrderIds.push(7);",
  ];
  for (const code of writes) {
    assert.deepEqual(await broken("src/assets/js/probe.js", imported + code), ["no-restricted-syntax"], code);
    assert.deepEqual(await broken("src/assets/js/order_state.js", imported + code), [], `${code} in order_state.js`);
  }
  // Reading it, and calling a transition, is every module's.
  const reads = [
    "export const table = () => Number(orderScreen.currentTableId);",
    "export const item = (id) => orderScreen.menuItemIndex[id];",
    "export const pending = () => orderScreen.pendingPreOrderIds.slice();",
  ];
  for (const code of reads) assert.deepEqual(await broken("src/assets/js/probe.js", imported + code), [], code);
  assert.deepEqual(await broken("src/assets/js/probe.js", 'import { pointAtTable } from "./order_state.js"; pointAtTable(4);'), []);
});

test("an answer is checked, a delegated click bound and an amount printed one way each", async () => {
  const cases = [
    // An App method's answer: succeeded(r) of app_methods.js.
    ["export const ok = (r) => r && r.success;", "app_methods.js"],
    ["export const ok = (r) => !!(r && r.success && r.data);", "app_methods.js"],
    ["export const failed = (r) => !r || !r.success;", "app_methods.js"],
    ["export const failed = (r) => !r || r.error !== undefined || !r.success;", "app_methods.js"],
    ["export const ok = (r) => r?.success === true;", "app_methods.js"],
    ['export const say = (r) => { if (r.success) console.log("ok"); };', "app_methods.js"],
    // A delegated click: onClick of clicks.js, not a helper of a module's own.
    ['const on = (selector, fn) => $(document).on("click", selector, (e) => { e.preventDefault(); fn(e); }); on(".x", () => 1);', "clicks.js"],
    ['const on = (selector, fn, event = "click") => $(document).on(event, selector, function (e) { fn(this, e); }); on(".x", () => 1);', "clicks.js"],
    // An amount: money of formats.js.
    ['import { money } from "./totals.js"; export const a = money(1);', "formats.js"],
    ['import { money } from "./billing_common.js"; export const a = money(1);', "formats.js"],
    ['export function money(v) { return Number(v).toFixed(2); }', "formats.js"],
    ['const money = (v) => Number(v).toFixed(2); export const a = money(1);', "formats.js"],
    ['import { money } from "./formats.js"; export { money };', "formats.js"],
  ];
  for (const [code, home] of cases) {
    assert.deepEqual(await broken("src/assets/js/probe.js", code), ["no-restricted-syntax"], code);
    assert.ok(!(await broken(`src/assets/js/${home}`, code)).includes("no-restricted-syntax"), `${code} in ${home}`);
  }
  // The ways kept.
  const kept = [
    'import { succeeded } from "./app_methods.js"; export const ok = (r) => succeeded(r) && r.data;',
    // The back office's promo check has a rule of its own.
    "export const accepted = (reply) => reply && (reply.status === 1 || reply.success === true);",
    'import { onClick } from "./clicks.js"; onClick(".x", (b) => b.attr("data-id"));',
    '$(document).on("change", "#printer1", () => 1);',
    'import { money } from "./formats.js"; export const a = "₹" + money(1);',
  ];
  for (const code of kept) assert.deepEqual(await broken("src/assets/js/probe.js", code), [], code);
});
