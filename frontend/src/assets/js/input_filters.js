// The input filters of the page, on the document before any screen's own
// handlers: digit and number fields take only what still fits them, letter
// fields only letters.
import { toast } from "./dialogs.js";

// Digit fields and number fields: what the cashier types, pastes or drops
// goes in only when the field then still holds a number that fits it;
// anything else is refused with a word and the field keeps what it held,
// never a part of the entry. Spaces inside a pasted or dropped number are
// dropped ("98450 12345" is a mobile number).
const numberFields = [
  { selector: ".only-numeric", form: /^\d*$/, refused: "Only digits can be entered here.", unit: "digits" },
  { selector: ".decimal-validation", form: /^\d*\.?\d*$/, refused: "Only a number can be entered here.", unit: "characters" },
];

const heldValues = new WeakMap(); // field -> the last value it took

// The filter of a text field the event is for; none for a number input,
// which has its own caret rules and takes numbers only.
function numberFieldOf(e) {
  const field = e.target;
  if (!(field instanceof HTMLInputElement) || field.selectionStart == null) return null;
  return numberFields.find((f) => field.matches(f.selector)) || null;
}

const fitsIn = (field, f, value) => f.form.test(value) && value.length <= (field.maxLength > 0 ? field.maxLength : Infinity);

// Says why `value` does not fit the field.
function refuseEntry(field, f, value) {
  toast("warning", f.form.test(value) ? `This field takes at most ${field.maxLength} ${f.unit}.` : f.refused);
}

function filterInsertion(e) {
  const f = numberFieldOf(e);
  if (!f) return;
  const field = e.target;
  heldValues.set(field, field.value);
  if (!String(e.inputType || "").startsWith("insert")) return;
  const data = e.data != null ? e.data : e.dataTransfer ? e.dataTransfer.getData("text/plain") : null;
  if (data == null) return; // judged once it is in the field
  const clean = e.inputType === "insertText" ? data : data.replace(/\s+/g, "");
  const at = field.selectionStart;
  const next = field.value.slice(0, at) + clean + field.value.slice(field.selectionEnd);
  if (fitsIn(field, f, next)) {
    if (clean === data) return;
    e.preventDefault();
    field.value = next;
    field.setSelectionRange(at + clean.length, at + clean.length);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    return;
  }
  e.preventDefault();
  refuseEntry(field, f, next);
}

// What reached the field another way is judged before any screen sees it.
function checkEntered(e) {
  const f = numberFieldOf(e);
  if (!f) return;
  const field = e.target;
  if (fitsIn(field, f, field.value)) {
    heldValues.set(field, field.value);
    return;
  }
  e.stopImmediatePropagation();
  refuseEntry(field, f, field.value);
  field.value = heldValues.has(field) ? heldValues.get(field) : "";
}

export function installInputFilters() {
  // On the document, before the event reaches the field: the screens'
  // own handlers only ever see a value that fits.
  document.addEventListener("focusin", (e) => numberFieldOf(e) && heldValues.set(e.target, e.target.value), true);
  document.addEventListener("beforeinput", filterInsertion, true);
  document.addEventListener("input", checkEntered, true);
  $(document).on("keypress", ".only-character", function (e) {
    if (!/^[A-Za-z ]$/.test(e.key)) {
      e.preventDefault();
      return;
    }
    const field = this;
    setTimeout(() => {
      const v = field.value;
      if (v) field.value = v.charAt(0).toUpperCase() + v.slice(1);
    });
  });
}
