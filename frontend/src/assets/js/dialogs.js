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

// Each show or hide of the please-wait dialog is a turn; a timer of an
// earlier turn (the safety hide of a show, the second hide of a hide) does
// nothing once a later turn has begun, so a call's please-wait is never
// taken away by the one before it.
let loadingTurn = 0;

export function showLoading() {
  const turn = ++loadingTurn;
  const d = $("#pleaseWaitDialog");
  const show = () => {
    if (turn === loadingTurn) d.modal("show");
  };
  // The library ignores a show while an earlier hide is still fading out:
  // then it shows once that hide is done, unless it was hidden meanwhile.
  if (d.data("qd-hiding")) d.one("hidden.bs.modal", () => setTimeout(show));
  else show();
  setTimeout(() => {
    if (turn === loadingTurn) d.modal("hide");
  }, 100000);
}

export function hideLoading() {
  const turn = ++loadingTurn;
  const d = $("#pleaseWaitDialog");
  d.modal("hide");
  // A hide during the opening fade is ignored by the library: once more
  // after it, unless a new show came meanwhile.
  setTimeout(() => {
    if (turn === loadingTurn) d.modal("hide");
  }, 500);
}

// ---- Bootstrap dialogs ----

// Opens a dialog (Bootstrap's `modal` options), also one that is still
// closing: the library ignores a show during the closing fade, and a show
// before its backdrop is gone loses the backdrop and never ends, so the
// dialog opens once it has closed and every handler of the close has run.
export function showDialog(selector, options = "show") {
  const d = $(selector);
  if (d.data("qd-hiding")) d.one("hidden.bs.modal", () => setTimeout(() => d.modal(options)));
  else d.modal(options);
}

// Whether a dialog is shown or on its way in (its opening fade has begun),
// and not on its way out.
export function dialogOpen(selector) {
  const modal = $(selector).data("bs.modal");
  return !!(modal && modal._isShown);
}

// Closes a dialog, also one still opening: the library ignores a hide
// during the opening fade, so such a dialog closes once it has opened.
export function hideDialog(selector) {
  const d = $(selector);
  const modal = d.data("bs.modal");
  if (modal && modal._isShown && modal._isTransitioning) d.one("shown.bs.modal", () => d.modal("hide"));
  else d.modal("hide");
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
  $("#incompleteSetupAlert").modal("show");
  return true;
}
