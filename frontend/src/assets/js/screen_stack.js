// What is on top and what Escape and the keys do: the open dialogs drawn in
// the order they opened (the last one above, the keyboard back to the one
// below as it closes), the stack of screen contexts that Escape walks back
// through, and the key combinations of a screen context.
import { alertText, dialogOpen } from "./dialogs.js";
import { callEntry } from "./screens.js";

// ---- Dialog stacking ----

const openDialogs = [];

// The dialog opened last is drawn above the others, wherever the page holds
// its markup (all dialogs share one layer otherwise, and the later markup
// covers the earlier).
function restack() {
  openDialogs.forEach((d, i) => $(d).toggleClass("modal-blur", i !== openDialogs.length - 1).css("z-index", 1050 + i));
  if (openDialogs.length === 0) $(".modal-blur").removeClass("modal-blur");
}

// As a dialog (or the please-wait dialog) starts to close, the one it
// leaves on top takes the keyboard again: Escape closes it and Tab stays in
// it (the library hands neither back to a dialog below). After the
// library's own steps of the closing, which release the keyboard.
function refocusDialogBelow(closing) {
  setTimeout(() => {
    if (dialogOpen(closing)) return; // its closing was called off
    const top = openDialogs.filter((d) => d !== closing).pop();
    const modal = top && $(top).data("bs.modal");
    if (!modal || !modal._isShown) return;
    modal._enforceFocus();
    if (!top.contains(document.activeElement)) top.focus();
  });
}

function dropLeftoverBackdrops() {
  if (openDialogs.length === 0 && !$("#pleaseWaitDialog").hasClass("show")) {
    $(".modal-backdrop").remove();
    $("body").removeClass("modal-open").css("padding-right", "");
  }
}

export function installDialogStacking() {
  $(document).on("show.bs.modal", ".modal", function (e) {
    if (e.target !== this || this.id === "pleaseWaitDialog") return;
    if (!openDialogs.includes(this)) openDialogs.push(this);
    restack();
    pushUIState(UI_CONTEXT.BOOTSTRAP_MODAL, {});
  });
  $(document).on("hidden.bs.modal", ".modal", function (e) {
    if (e.target !== this) return;
    if (this.id !== "pleaseWaitDialog") {
      const i = openDialogs.indexOf(this);
      if (i >= 0) openDialogs.splice(i, 1);
      $(this).css("z-index", "");
      restack();
      if (topUIState() === UI_CONTEXT.BOOTSTRAP_MODAL) uiStateStack.pop();
    }
    dropLeftoverBackdrops();
  });
  $(document).on("click", ".modal-backdrop", () => dropLeftoverBackdrops());
  $(document).on("hide.bs.modal", ".modal", function (e) {
    if (e.target === this) refocusDialogBelow(this);
  });
}

// ---- Screen-context stack ----

// The screen contexts that Escape walks back through, the latest last.
const uiStateStack = [];

export const UI_CONTEXT = Object.freeze({
  REPORT_SCREEN: "report-screen",
  POS_ORDER_SCREEN: "pos-order-screen",
  BOOTSTRAP_MODAL: "bootstrap-modal",
  ADD_KOT_SCREEN: "add-kot-screen",
  EDIT_KOT_SCREEN: "edit-kot-screen",
});

function topUIState() {
  const s = uiStateStack;
  return s.length ? s[s.length - 1].name : null;
}

export function pushUIState(name, options = {}) {
  const entry = {
    name,
    onEscape: options.onEscape || null,
    keys: options.keys || {},
    onShow: options.onShow || null,
    onHide: options.onHide || null,
  };
  uiStateStack.push(entry);
  if (entry.onShow) entry.onShow();
}

export function popUIState() {
  const s = uiStateStack;
  if (!s.length) {
    alertText(undefined, "No more screens to go back to. Exiting app (demo).");
    return;
  }
  const top = s.pop();
  if (top.onEscape) top.onEscape();
  if (top.onHide) top.onHide();
  const now = s[s.length - 1];
  if (now && now.onShow) now.onShow();
}

export function ClearAllUIStates() {
  uiStateStack.length = 0;
}

export function CurrentUIStateClear(name) {
  if (!uiStateStack.length) return;
  if (!name || topUIState() === name) uiStateStack.pop();
}

export function ShowPOSOrderScreen() {
  $(".left-pos-container, .sales-inv-container").hide();
  $(".pos-order-container").show();
  if (topUIState() === UI_CONTEXT.POS_ORDER_SCREEN) return;
  ClearAllUIStates();
  pushUIState(UI_CONTEXT.POS_ORDER_SCREEN, { onEscape: () => callEntry("back_home_screen") });
}

export function ShowInvoiceReportScreen() {
  if (topUIState() === UI_CONTEXT.REPORT_SCREEN) return;
  uiStateStack.pop();
  pushUIState(UI_CONTEXT.REPORT_SCREEN, { onEscape: () => callEntry("hideReportScreen") });
}

export function ShowAddKotScreen() {
  if (topUIState() === UI_CONTEXT.ADD_KOT_SCREEN) return;
  pushUIState(UI_CONTEXT.ADD_KOT_SCREEN, { onEscape: () => callEntry("cancel_main_kot") });
}

export function ShowEditKotScreen() {
  if (topUIState() === UI_CONTEXT.EDIT_KOT_SCREEN) return;
  pushUIState(UI_CONTEXT.EDIT_KOT_SCREEN, { onEscape: () => $(".clk-kot-cancel:visible").first().trigger("click") });
}

// The key combination of a key press: the modifiers held, then the key in
// capitals, joined by "+" ("Ctrl+S", "Alt+Shift+P", "F2").
export function keyCombination(e) {
  const parts = [];
  if (e.altKey) parts.push("Alt");
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.metaKey) parts.push("Meta");
  if (e.shiftKey) parts.push("Shift");
  let key = e.key || "";
  if (/^F([1-9]|1[0-2])$/.test(key)) key = key.toUpperCase();
  else if (key.length === 1) key = key.toUpperCase();
  if (!["Alt", "Control", "Meta", "Shift"].includes(key)) parts.push(key);
  return parts.join("+");
}

// The keys of a menu that holds the keyboard: the arrows go round its
// `items`, Space chooses one as Enter does (a link's own key), Escape
// closes the menu and Tab leaves it, both through `leave`, which gives the
// keyboard back to what opened the menu (Tab then goes on from there).
// The keys it takes reach nothing under the menu (a dialog, a screen, or
// Bootstrap's own dropdown keys).
export function menuKeys(e, items, leave) {
  const at = items.index(document.activeElement);
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    const step = e.key === "ArrowDown" ? 1 : -1;
    items.eq((at + step + items.length) % items.length).trigger("focus");
  } else if (e.key === " " && at >= 0) {
    e.preventDefault();
    items.eq(at).trigger("click");
  } else if (e.key === "Escape" || e.key === "Tab") {
    if (e.key === "Escape") e.preventDefault();
    leave();
  } else return;
  e.stopPropagation();
}

export function installKeyboard() {
  // A control that cannot be a button (its content is not a button's) has
  // the role and tab stop of one, and Enter and Space press it as they
  // press a button.
  $(document).on("keydown", "[role=button][tabindex]:not(button):not(a[href])", function (e) {
    if (e.target !== this || (e.key !== "Enter" && e.key !== " ") || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    this.click();
  });
  $(document).on("keydown", (e) => {
    if ($(e.target).closest(".modal").length || openDialogs.length) return;
    const s = uiStateStack;
    if (!s.length) return;
    if (e.key === "Escape") {
      popUIState();
      return;
    }
    const action = s[s.length - 1].keys[keyCombination(e)];
    if (typeof action === "function") {
      e.preventDefault();
      action(e);
    }
  });
}
