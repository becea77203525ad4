// Leaving an order with unsaved lines: whether leaving the page or its
// route now would drop what the cashier entered and the store does not
// hold yet (a new KOT's lines, the changes of a KOT or a bill in edit
// mode), and the leaves made on purpose, which do not ask. The question
// itself is confirmLeavingOrder (dialogs.js); the shell asks it.
import { callEntry, hasEntry } from "./screens.js";

let leavingOnPurpose = false;

// The page goes elsewhere on purpose (a logout, the program's shutdown, a
// leave the cashier confirmed): nothing asks before it.
export function leaveWithoutAsking() {
  leavingOnPurpose = true;
}

// A route opened afresh: from here on a leave asks again.
export function askBeforeLeaving() {
  leavingOnPurpose = false;
}

// Whether leaving the page or its route now drops what the cashier entered
// on the order screen and the store does not hold yet (order.js).
export function leavingDropsLines() {
  return !leavingOnPurpose && hasEntry("hasUnsavedLines") && callEntry("hasUnsavedLines") === true;
}
