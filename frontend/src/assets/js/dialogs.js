// What the page shows over the screens: the alert library's toasts and
// alerts, whose texts are always set as text (the one module that calls the
// library), the please-wait dialog, opening and closing the Bootstrap
// dialogs, the dialogs' markup files, and the "Setup Incomplete" dialog.
// Every text that comes from outside (the back office, the store,
// companion apps) is set as text, never as markup.
import { icon } from "./formats.js";

// ---- Toasts and alerts ----

// At the top in the middle, below the header (whose icons stay in sight),
// clear of the Today panel's head and of the close buttons at a dialog's
// right, and above every dialog, however many are stacked (style.css,
// .qd-toast).
const toastPreset = () =>
  Swal.mixin({ toast: true, position: "top", showConfirmButton: false, showCloseButton: true, timer: 3000, customClass: { container: "qd-toast" } });

// The alert library reads `title` as markup: a toast always shows its
// title as text.
export const Toast = {
  fire(options) {
    const o = { ...options };
    if ("title" in o) {
      o.titleText = o.title == null ? "" : String(o.title);
      delete o.title;
    }
    delete o.html;
    return toastPreset().fire(o);
  },
};

export function toast(icon, text) {
  return Toast.fire({ icon, title: text });
}

// An alert of the alert library with its message as text. It has no title,
// which names a dialog of the library: its message names it instead.
export const alertText = (icon, text) =>
  Swal.fire({ icon, text: text == null ? "" : String(text), didRender: (popup) => popup.setAttribute("aria-labelledby", "swal2-html-container") });

// The alert of a page call that failed outright (no answer at all).
export const networkErrorAlert = (e) => alertText("error", "Network or internal error: " + ((e && e.message) || "Unknown error"));

// Asks before a step that cannot be undone, saying what it loses or
// closes; resolves true only when the cashier confirms (cancel, Escape and
// a click beside it keep everything as it was). Over an open dialog the
// question is put inside it, where that dialog's focus trap lets the
// keyboard reach the question's buttons, and it takes Escape before the
// dialog under it can.
export async function confirmStep({ title, text, confirm, cancel = "Cancel" }) {
  const open = $(".modal.show").last().get(0);
  const r = await Swal.fire({
    icon: "warning",
    titleText: title,
    text,
    showCancelButton: true,
    confirmButtonText: confirm,
    cancelButtonText: cancel,
    focusCancel: true,
    target: open || "body",
    keydownListenerCapture: true,
  });
  return r.isConfirmed === true;
}

// Asks whether to leave the order with what is not saved yet (new lines,
// an edit's changes); resolves true to leave.
export function confirmLeavingOrder() {
  return confirmStep({ title: "Leave this order?", text: "The changes not saved yet will be lost.", confirm: "Leave", cancel: "Stay" });
}

// ---- Please-wait dialog ----

// Each show or hide of the please-wait dialog is a turn; the safety hide
// of an earlier show does nothing once a later turn has begun, so a call's
// please-wait is never taken away by the one before it.
let loadingTurn = 0;

// `detail`, when given, says below "Loading..." what the wait is for and
// how long it may last; a wait without one shows none.
export function showLoading(detail = "") {
  const turn = ++loadingTurn;
  const d = $("#pleaseWaitDialog");
  $("#pleaseWaitDetail").text(detail).prop("hidden", !detail);
  const show = () => {
    if (turn === loadingTurn) showDialog(d);
  };
  // One still closing opens once it has closed (as showDialog does),
  // unless it was hidden again meanwhile.
  if (d.data("qd-hiding")) d.one("hidden.bs.modal", () => setTimeout(show));
  else show();
  setTimeout(() => {
    if (turn === loadingTurn) hideDialog("#pleaseWaitDialog");
  }, 100000);
}

export function hideLoading() {
  ++loadingTurn;
  hideDialog("#pleaseWaitDialog");
}

// ---- Bootstrap dialogs ----

// Every dialog opens through showDialog. As it closes (however: its
// buttons, Escape, its backdrop) the keyboard goes back to the control
// that had it when the dialog opened, so that the cashier goes on from
// where they were instead of from the top of the page; when a redraw has
// replaced that control, to its successor: the control of the same id,
// the dialog's own choice (`returnTo`: the same item's line or tile), or
// the toggle of the menu the control was in.
const openers = new Map(); // dialog element -> {control, returnTo}

const drawn = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";

// The control that has the keyboard as a dialog opens. One inside a dialog
// on its way out (or inside the please-wait dialog) hands over the control
// that dialog gives the keyboard back to. So does the keyboard on no
// control while a dialog is on its way out: the browser takes it off a
// control hidden with its dialog at its next frame, which on a busy machine
// comes before the next dialog of a chain opens (a table's move and then
// its confirmation).
function controlNow() {
  const el = document.activeElement;
  if (!el || el === document.body) {
    const closing = [...openers.keys()].find((d) => !dialogOpen(d));
    return closing ? openers.get(closing).control : null;
  }
  const dialog = el.closest(".modal");
  if (dialog && (dialog.id === "pleaseWaitDialog" || !dialogOpen(dialog))) return openers.get(dialog)?.control || null;
  return el;
}

// Whether the keyboard can go to `el` now: drawn, enabled, and inside the
// dialogs still open, if any (their focus trap would take it back).
function takesFocus(el, closing) {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.disabled || !drawn(el)) return false;
  const open = [...document.querySelectorAll(".modal")].filter((d) => d !== closing && d.id !== "pleaseWaitDialog" && dialogOpen(d));
  return open.length === 0 || open.some((d) => d.contains(el));
}

const menuToggleOf = (el) => $(el).closest(".dropdown-menu").prevAll("[data-toggle=dropdown]").get(0);

function giveFocusBack(dialog) {
  const opener = openers.get(dialog);
  openers.delete(dialog);
  if (!opener) return;
  // A control that took the keyboard meanwhile (a screen the dialog's
  // choice opened) keeps it.
  const now = document.activeElement;
  if (now && now !== document.body && !now.classList.contains("modal") && !dialog.contains(now)) return;
  const { control, returnTo } = opener;
  const successors = [() => control, () => control && control.id && document.getElementById(control.id), () => returnTo && returnTo(), () => control && menuToggleOf(control)];
  for (const next of successors) {
    const el = next();
    if (takesFocus(el, dialog)) return el.focus();
  }
}

// Bound once, at the page's start: the opener of every dialog is taken as
// it opens, however it was asked to, and a dialog on its way out is marked
// so (`qd-hiding`) until it has closed. And the library ignores a close
// asked while the dialog is still opening (its fade): "Go Offline" pressed
// then left the dialog and its backdrop over the floor plan. Every close,
// the library's own (a dismiss button, Escape, the backdrop) as well as
// hideDialog's, takes effect once the dialog has opened, unless it was
// asked to open again meanwhile.
export function installDialogs() {
  const Modal = $.fn.modal.Constructor;
  const libraryHide = Modal.prototype.hide;
  Modal.prototype.hide = function (event) {
    if (!(this._isShown && this._isTransitioning)) return libraryHide.call(this, event);
    if (event) event.preventDefault();
    this.qdCloseWhenShown = true;
  };
  $(document).on("show.bs.modal", ".modal", function (e) {
    if (e.target !== this) return;
    openers.set(this, { control: controlNow(), returnTo: $(this).data("qd-return-to") });
  });
  $(document).on("shown.bs.modal", ".modal", function (e) {
    const modal = e.target === this && $(this).data("bs.modal");
    if (!modal || !modal.qdCloseWhenShown) return;
    modal.qdCloseWhenShown = false;
    modal.hide();
  });
  $(document).on("hide.bs.modal", ".modal", function (e) {
    if (e.target === this) $(this).data("qd-hiding", true);
  });
  $(document).on("hidden.bs.modal", ".modal", function (e) {
    if (e.target !== this) return;
    $(this).removeData("qd-hiding");
    giveFocusBack(this);
  });
}

// Opens a dialog (Bootstrap's `modal` options; `returnTo`, a function
// answering where the keyboard goes when the control that opened the
// dialog is gone as it closes), also one that is still closing: the
// library ignores a show during the closing fade, and a show before its
// backdrop is gone loses the backdrop and never ends, so the dialog opens
// once it has closed and every handler of the close has run.
export function showDialog(selector, { returnTo, ...options } = {}) {
  const d = $(selector);
  const modal = d.data("bs.modal");
  if (modal) modal.qdCloseWhenShown = false;
  const open = () => d.data("qd-return-to", returnTo).modal({ ...options, show: true });
  if (d.data("qd-hiding")) d.one("hidden.bs.modal", () => setTimeout(open));
  else open();
}

// Whether a dialog is shown or on its way in (its opening fade has begun),
// and not on its way out.
export function dialogOpen(selector) {
  const modal = $(selector).data("bs.modal");
  return !!(modal && modal._isShown);
}

// Closes a dialog (or each of several), also one still opening: that one
// closes once it has opened (installDialogs).
export function hideDialog(selector) {
  $(selector).modal("hide");
}

// Puts a markup file of the page set (views/partials/NAME.html) at the end
// of the page's body, in a holder whose id is NAME with dashes for
// underscores. Answers the holder. The markup is the page set's own, never
// outside text.
export async function mountPartial(name) {
  const res = await fetch(`views/partials/${name}.html`, { cache: "no-store" });
  if (!res.ok) throw new Error(`Failed to load view: partials/${name}.html status: ${res.status}`);
  const holder = document.createElement("div");
  holder.id = name.replace(/_/g, "-");
  holder.innerHTML = await res.text();
  document.body.appendChild(holder);
  return holder;
}

// ---- "Setup Incomplete" ----

const requiredSetup = [
  ["cmpt-tables", "sections", "Tables", " - add at least one table"],
  ["cmpt-menu", "menus", "Menu Items", " - add at least one item"],
  ["cmpt-rcpt", "receiptChannels", "Receipt Accounts", " - add at least one account"],
  ["cmpt-inv-tmp", "invoiceTemplates", "Invoice Templates", " - add at least one template"],
];

const hasElement = (v) => Array.isArray(v) && v.length > 0;

// The dashboards' check of their start data: when a required list is
// empty, the four lines (ticked when present) and the dialog. Answers
// whether it opened.
export function checkRequiredSetup(data) {
  const d = data || {};
  if (requiredSetup.every(([, key]) => hasElement(d[key]))) return false;
  const list = $("#requiredItems").empty();
  for (const [cls, key, label, hint] of requiredSetup) {
    const present = hasElement(d[key]);
    list.append(
      $("<li>")
        .addClass(cls)
        .append(
          icon(present ? "check_box" : "check_box_outline_blank", "align-middle mr-1", present ? "Present:" : "Missing:").toggleClass("cmpt-ok", present),
          $("<b>").text(label),
          $("<span>").text(hint),
        ),
    );
  }
  showDialog("#incompleteSetupAlert");
  return true;
}
