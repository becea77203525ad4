// What the page host says about this page (bridge.js): the line across the
// top while the counter program cannot be reached (it stopped under this
// tab, or this tab is at the address of an earlier start), and the notice
// over the whole page while another tab or browser drives the counter, with
// the button that takes it over here. Once this page drives again, its
// route opens afresh: what it showed may have changed meanwhile, and the
// calls it made while it did not drive were refused.
import { callEntry } from "./screens.js";

const lostLine = () => $("#host-lost");
const notice = () => $("#other-page");

const waitingText =
  "This counter is open in another tab or browser on this computer, and one page works on it at a time. Take it over here to work on it here: the other page then stops.";
const takenOverText = "Another tab or browser took this counter over. Take it over here to work on it here again.";

function showLost() {
  lostLine().text(QorvelBridge.hostLostText).removeClass("d-none");
}

function hideLost() {
  lostLine().addClass("d-none").empty();
}

// Over the page, the keyboard kept on its one button.
function showNotice(text) {
  notice().find(".other-page-text").text(text);
  notice().removeClass("d-none");
  notice().find(".other-page-take-over").trigger("focus");
}

function admitted() {
  if (notice().hasClass("d-none")) return;
  notice().addClass("d-none");
  callEntry("reopenRoute");
}

export function watchHost() {
  QorvelBridge.on("__hostLost", showLost);
  QorvelBridge.on("__hostBack", hideLost);
  QorvelBridge.on("__otherPage", () => showNotice(waitingText));
  QorvelBridge.on("__takenOver", () => showNotice(takenOverText));
  QorvelBridge.on("__admitted", admitted);
  notice().on("click", ".other-page-take-over", () => QorvelBridge.takeOver());
  notice().on("keydown", (e) => {
    if (e.key === "Tab") e.preventDefault();
  });
  document.addEventListener("focusin", (e) => {
    if (!notice().hasClass("d-none") && !notice()[0].contains(e.target)) notice().find(".other-page-take-over").trigger("focus");
  });
  if (QorvelBridge.hostLost && QorvelBridge.hostLost()) showLost();
  if (QorvelBridge.driving && !QorvelBridge.driving()) showNotice(waitingText);
}
