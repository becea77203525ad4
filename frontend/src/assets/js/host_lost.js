// The line across the top of the page while the counter program cannot be
// reached (bridge.js): the program stopped under this tab, or this tab is
// at the address of an earlier start. It says what to do, and goes once the
// page reaches the program again.
const line = () => $("#host-lost");

function show() {
  line().text(QorvelBridge.hostLostText).removeClass("d-none");
}

function hide() {
  line().addClass("d-none").empty();
}

export function watchHost() {
  QorvelBridge.on("__hostLost", show);
  QorvelBridge.on("__hostBack", hide);
  if (QorvelBridge.hostLost && QorvelBridge.hostLost()) show();
}
