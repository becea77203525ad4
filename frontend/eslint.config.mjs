// The lint of the page set (src/), run by `npm test` before the browser
// tests (`npm run lint` alone). Beside eslint's recommended rules it holds
// the pages' own:
//   - no module writes to `window` but the shell (shell.js, bridge.js):
//     the page's state lives in page_state.js, screens reach one another
//     through the entry table (screens.js);
//   - the alert library is called only by its text-only wrappers
//     (dialogs.js), which set outside texts as text, never as markup;
//   - a Bootstrap dialog opens and closes only through dialogs.js
//     (showDialog, hideDialog), which close one still opening once it has
//     opened and give the keyboard back to the control that opened it;
//   - the shell's window.qdPageState is for the tests and the console, not
//     for a page module;
//   - no unused import, variable or argument (an argument a handler must
//     take but does not use starts with "_").
// The tests, the demonstration and the benchmarks get the recommended rules
// and the unused-name rule, less three that their code breaks on purpose
// (an ignored parse failure, a pattern of control characters, an error
// re-thrown with more words); their code run inside the page
// (page.evaluate) is a test's own and may write to the window.
import js from "@eslint/js";
import globals from "globals";

// What index.html loads before the modules: every page module may use it.
const pageLibraries = {
  $: "readonly",
  Swal: "readonly",
  dayjs: "readonly",
  dayjs_plugin_relativeTime: "readonly",
  QorvelBridge: "readonly",
};

const unused = ["error", { args: "after-used", argsIgnorePattern: "^_", caughtErrors: "none" }];

// An assignment, an update or a deletion whose target is a member of the
// window (`window.x = ...`, `window[k] = ...`, `window.x++`), and
// Object.assign / Object.defineProperty onto it.
const windowTargets = ["window", "globalThis", "self"].flatMap((w) => [
  `AssignmentExpression > MemberExpression.left[object.name='${w}']`,
  `UpdateExpression > MemberExpression.argument[object.name='${w}']`,
  `UnaryExpression[operator='delete'] > MemberExpression.argument[object.name='${w}']`,
  `CallExpression[callee.object.name='Object'][callee.property.name=/^(assign|defineProperty|defineProperties)$/] > Identifier.arguments:first-child[name='${w}']`,
]);
const noWindowWrites = windowTargets.map((selector) => ({
  selector,
  message: "Only the shell (shell.js, bridge.js) writes to the window: keep page state in page_state.js, reach screens through screens.js.",
}));

// `.modal(...)` of Bootstrap: a dialog's open or close asked of the
// library itself.
const dialogCalls = [
  {
    selector: "CallExpression[callee.type='MemberExpression'][callee.property.name='modal']",
    message: "Open and close dialogs through showDialog and hideDialog (dialogs.js): the library ignores a close while the dialog is still opening, and the keyboard goes back to the dialog's opener.",
  },
];

const swalCalls = ["fire", "mixin"].map((property) => ({
  object: "Swal",
  property,
  message: "Use the text-only wrappers of dialogs.js (toast, alertText, ...), which set outside texts as text.",
}));
const testView = { object: "window", property: "qdPageState", message: "Import the page state from page_state.js; window.qdPageState is for the tests." };

export default [
  { ignores: ["node_modules/**"] },
  js.configs.recommended,
  {
    files: ["src/assets/js/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, ...pageLibraries },
    },
    rules: {
      "no-unused-vars": unused,
      "no-restricted-syntax": ["error", ...noWindowWrites, ...dialogCalls],
      "no-restricted-properties": ["error", ...swalCalls, testView],
    },
  },
  {
    // bridge.js is a classic script, loaded before the libraries.
    files: ["src/assets/js/bridge.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["src/assets/js/shell.js", "src/assets/js/bridge.js"],
    rules: { "no-restricted-syntax": ["error", ...dialogCalls], "no-restricted-properties": ["error", ...swalCalls] },
  },
  {
    files: ["src/assets/js/dialogs.js"],
    rules: { "no-restricted-syntax": ["error", ...noWindowWrites], "no-restricted-properties": ["error", testView] },
  },
  {
    files: ["test/**/*.mjs", "demo/**/*.mjs", "bench/**/*.mjs", "build.mjs", "eslint.config.mjs"],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      // Functions a test runs inside the page see the page's globals.
      globals: { ...globals.node, ...globals.browser, ...pageLibraries, qdPageState: "readonly" },
    },
    rules: {
      "no-unused-vars": unused,
      "no-empty": ["error", { allowEmptyCatch: true }],
      "no-control-regex": "off",
      "preserve-caught-error": "off",
    },
  },
];
