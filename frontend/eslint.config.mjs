// The lint of the page set (src/), run by `npm test` before the browser
// tests (`npm run lint` alone). Beside eslint's recommended rules it holds
// the pages' own:
//   - no module writes to `window` but bridge.js, and it only
//     window.QorvelBridge: the modules hand one another what they share
//     (the page's state lives in page_state.js, screens reach one another
//     through the entry table, screens.js), and the browser tests' reach
//     into the page comes with a test build (test/pages/test_hooks.js);
//   - the alert library is called only by its text-only wrappers
//     (dialogs.js), which set outside texts as text, never as markup;
//   - a Bootstrap dialog opens and closes only through dialogs.js
//     (showDialog, hideDialog), which close one still opening once it has
//     opened and give the keyboard back to the control that opened it;
//   - the order screen's shared state (orderScreen) changes only through
//     the transitions of order_state.js;
//   - an App method's answer is checked by succeeded(r) (app_methods.js), a
//     delegated click is bound by onClick (clicks.js), an amount is printed
//     by money (formats.js): one of each;
//   - a test build's window.qdPageState is the tests', not a page module's;
//   - no unused import, variable or argument (an argument a handler must
//     take but does not use starts with "_").
// The tests, the demonstration and the benchmarks get the recommended rules
// and the unused-name rule, less three that their code breaks on purpose
// (an ignored parse failure, a pattern of control characters, an error
// re-thrown with more words); their code run inside the page
// (page.evaluate) and the test build's hooks are the tests' own and may
// write to the window.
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
// Object.assign / Object.defineProperty onto it; `but` is the one member
// bridge.js sets.
const windowTargets = (but = "") =>
  ["window", "globalThis", "self"].flatMap((w) => [
    `AssignmentExpression > MemberExpression.left[object.name='${w}']${but && `:not([property.name='${but}'])`}`,
    `UpdateExpression > MemberExpression.argument[object.name='${w}']`,
    `UnaryExpression[operator='delete'] > MemberExpression.argument[object.name='${w}']`,
    `CallExpression[callee.object.name='Object'][callee.property.name=/^(assign|defineProperty|defineProperties)$/] > Identifier.arguments:first-child[name='${w}']`,
  ]);
const windowWrites = (but) =>
  windowTargets(but).map((selector) => ({
    selector,
    message: "Only bridge.js writes to the window, and only window.QorvelBridge: hand values through modules (page state in page_state.js, screens through screens.js); the tests' reach into the page is test/pages/test_hooks.js.",
  }));
const noWindowWrites = windowWrites();

// `.modal(...)` of Bootstrap: a dialog's open or close asked of the
// library itself.
const dialogCalls = [
  {
    selector: "CallExpression[callee.type='MemberExpression'][callee.property.name='modal']",
    message: "Open and close dialogs through showDialog and hideDialog (dialogs.js): the library ignores a close while the dialog is still opening, and the keyboard goes back to the dialog's opener.",
  },
];

// A change of the order screen's shared state (`orderScreen.x = ...`, a
// field of a field, `++`, `delete`, Object.assign onto it, an array of it
// changed in place): only its transitions in order_state.js make one.
const orderScreenMembers = ["object.name='orderScreen'", "object.object.name='orderScreen'"];
const objectWrites = "CallExpression[callee.object.name='Object'][callee.property.name=/^(assign|defineProperty|defineProperties)$/]";
const orderScreenWrites = [
  ...orderScreenMembers.flatMap((member) => [
    `AssignmentExpression > MemberExpression.left[${member}]`,
    `UpdateExpression > MemberExpression.argument[${member}]`,
    `UnaryExpression[operator='delete'] > MemberExpression.argument[${member}]`,
  ]),
  `${objectWrites} > Identifier.arguments:first-child[name='orderScreen']`,
  `${objectWrites} > MemberExpression.arguments:first-child[object.name='orderScreen']`,
  "CallExpression[callee.object.object.name='orderScreen'][callee.property.name=/^(push|pop|shift|unshift|splice|sort|reverse|fill|copyWithin)$/]",
].map((selector) => ({
  selector,
  message: "The order screen's state changes only through the transitions of order_state.js (setOrderTable, setOrderInvoice, startKotEdit, ...): call one, or add one there.",
}));

// An answer's `success` read as a truth value (`r && r.success`, `!r ||
// !r.success`, `r?.success`, `if (r.success)`): succeeded(r) of
// app_methods.js is the one check.
const answerChecks = [
  "LogicalExpression > MemberExpression[property.name='success']",
  "UnaryExpression[operator='!'] > MemberExpression.argument[property.name='success']",
  ":matches(IfStatement, ConditionalExpression) > MemberExpression.test[property.name='success']",
  "MemberExpression[optional=true][property.name='success']",
].map((selector) => ({ selector, message: "Check an answer with succeeded(r) of app_methods.js." }));

// A delegated handler on the document for a selector handed in: a helper
// of its own beside onClick of clicks.js.
const clickHelpers = [
  {
    selector: "CallExpression[callee.property.name='on'][callee.object.callee.name='$'][callee.object.arguments.0.name='document'][arguments.1.type='Identifier']",
    message: "Bind a delegated click with onClick of clicks.js (the handler gets the element as jQuery and the event).",
  },
];

// The amount formatter: money of formats.js, and no other.
const moneyFormatters = [
  "ImportDeclaration[source.value!='./formats.js'] > ImportSpecifier[imported.name='money']",
  "FunctionDeclaration[id.name='money']",
  "VariableDeclarator[id.name='money']",
  "ExportSpecifier[exported.name='money']",
].map((selector) => ({ selector, message: "Amounts are printed by money of formats.js: import it from there." }));

// The page rules of no-restricted-syntax, by what they keep to one module;
// `syntaxRules(...)` gives them all but those named, for the module whose
// job they are.
const syntaxGroups = {
  window: noWindowWrites,
  dialogs: dialogCalls,
  orderScreen: orderScreenWrites,
  answers: answerChecks,
  clicks: clickHelpers,
  money: moneyFormatters,
};
const syntaxRules = (...exempt) => [
  "error",
  ...Object.entries(syntaxGroups)
    .filter(([group]) => !exempt.includes(group))
    .flatMap(([, rules]) => rules),
];

const swalCalls = ["fire", "mixin"].map((property) => ({
  object: "Swal",
  property,
  message: "Use the text-only wrappers of dialogs.js (toast, alertText, ...), which set outside texts as text.",
}));
const testView = { object: "window", property: "qdPageState", message: "Import the page state from page_state.js; window.qdPageState is a test build's, for the tests." };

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
      "no-restricted-syntax": syntaxRules(),
      "no-restricted-properties": ["error", ...swalCalls, testView],
    },
  },
  {
    // bridge.js is a classic script, loaded before the libraries.
    files: ["src/assets/js/bridge.js"],
    languageOptions: { sourceType: "script", globals: globals.browser },
  },
  {
    files: ["src/assets/js/bridge.js"],
    rules: { "no-restricted-syntax": [...syntaxRules("window"), ...windowWrites("QorvelBridge")] },
  },
  {
    files: ["src/assets/js/dialogs.js"],
    rules: { "no-restricted-syntax": syntaxRules("dialogs"), "no-restricted-properties": ["error", testView] },
  },
  {
    files: ["src/assets/js/order_state.js"],
    rules: { "no-restricted-syntax": syntaxRules("orderScreen") },
  },
  {
    files: ["src/assets/js/app_methods.js"],
    rules: { "no-restricted-syntax": syntaxRules("answers") },
  },
  {
    files: ["src/assets/js/clicks.js"],
    rules: { "no-restricted-syntax": syntaxRules("clicks") },
  },
  {
    files: ["src/assets/js/formats.js"],
    rules: { "no-restricted-syntax": syntaxRules("money") },
  },
  {
    // A test build's module of the page set.
    files: ["test/pages/**/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.browser, ...pageLibraries } },
    rules: { "no-unused-vars": unused },
  },
  {
    files: ["test/**/*.mjs", "demo/**/*.mjs", "bench/**/*.mjs", "build.mjs", "eslint.config.mjs"],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      // Functions a test runs inside the page see the page's globals.
      globals: { ...globals.node, ...globals.browser, ...pageLibraries, qdPageState: "readonly", qdPendingCalls: "readonly", qdCloudDeadline: "readonly" },
    },
    rules: {
      "no-unused-vars": unused,
      "no-empty": ["error", { allowEmptyCatch: true }],
      "no-control-regex": "off",
      "preserve-caught-error": "off",
    },
  },
];
