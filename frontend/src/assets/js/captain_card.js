// The captain card at the foot of the dine-in dashboard's Today panel: the
// connected captains (waiters' phones) as avatars, every captain in its
// menu with how long ago a connected one last synced, the pairing and
// connected dialogs of one captain, the disconnection, and a fresh download
// of the staff users. Opening a captain's details also starts the LAN
// server the phones connect to. Names and texts from the store are set as
// text.
import { callApp, DisconnectCaptain, GetCaptainDetails, GetCaptainList, succeeded, SyncCaptain } from "./app_methods.js";
import { dialogOpen, hideDialog, hideLoading, mountPartial, showDialog, showLoading, toast } from "./dialogs.js";
import { formatTimeAgo, icon } from "./formats.js";
import { registerEntries } from "./screens.js";
import { captainAvatar, captainTitle, connectedInfo, connectionDetails, failureText, isConnected, pairingQR } from "./captain_parts.js";

const textOf = (v) => (v == null ? "" : String(v));
const badgeLimit = 4;

let timeTimer = null; // the card's one timer of the time-since texts
let listLoad = 0; // the newest list load; an older answer is not drawn
const disconnecting = new Set(); // captains whose disconnection is under way

// Every time-since text again, from the last sync each one carries.
function refreshTimes() {
  $("#captainCard .cap-time-status").each(function () {
    $(this).text(formatTimeAgo($(this).attr("data-last-sync")));
  });
}

function entry(captain, connected) {
  const id = Number(captain.id);
  const status = connected
    ? $("<small>").addClass("text-muted d-block").append(icon("sync", "align-middle mr-1"), $("<span>").addClass("cap-time-status").attr("data-last-sync", textOf(captain.last_sync)).text(formatTimeAgo(captain.last_sync)))
    : $("<small>").addClass("text-muted d-block").append(icon("person", "align-middle mr-1"), $("<span>").text(textOf(captain.role_name)));
  return $("<a href='#'>")
    .addClass("dropdown-item captain-item d-flex align-items-center")
    .attr("data-captain-id", id)
    .append(captainAvatar(captain, connected ? "online" : ""), $("<span>").addClass("ml-2 captain-item-text").append($("<span>").addClass("d-block captain-name").text(textOf(captain.name)), status));
}

export async function renderCaptainList() {
  const card = $("#captainCard");
  if (!card.length) return; // only the dine-in dashboard has the card
  const active = card.find(".active-captains");
  const inactive = card.find(".inactive-captains");
  const load = ++listLoad;
  active.empty().append($("<div>").addClass("px-3 py-1 small").text("Loading..."));
  inactive.empty();
  // Why the list is not there, in its place.
  const failed = (text) => {
    active.empty().append($("<div>").addClass("px-3 py-1 small text-danger").text(textOf(text)));
    inactive.empty();
    console.log(text);
  };
  const r = await callApp(GetCaptainList, [], { onFail: (e) => load === listLoad && failed(e && e.message) });
  if (load !== listLoad || r === undefined) return;
  if (!succeeded(r)) {
    failed("Failed to fetch Captain List: " + failureText(r));
    return;
  }
  const list = Array.isArray(r.data && r.data.captain_list) ? r.data.captain_list : [];
  card.show();
  active.empty();
  const badge = $("#captainBadge").empty();
  if (!list.length) active.append($("<div>").addClass("px-3 py-1 small").text("No captains found."));
  let connected = 0;
  for (const captain of list) {
    if (captain.is_visible !== true) continue;
    const on = isConnected(captain);
    (on ? active : inactive).append(entry(captain, on), $("<div>").addClass("dropdown-divider"));
    if (on && connected++ < badgeLimit) {
      badge.append(captainAvatar(captain, "online captain-item captain-badge-avatar").attr({ "data-captain-id": Number(captain.id), title: textOf(captain.name), "aria-label": textOf(captain.name), role: "button", tabindex: 0 }));
    }
  }
  inactive.children(".dropdown-divider").last().remove();
  if (!connected) badge.append($("<span>").addClass("small text-muted").text("No Active Captains"));
  clearInterval(timeTimer);
  refreshTimes();
  timeTimer = setInterval(refreshTimes, 10000);
}

function showConnected(captain, id) {
  const body = $("#captainDetailsConnectedModal .captain-connected-body").empty();
  body.append(captainAvatar(captain, "online captain-avatar-lg"), $("<div>").addClass("ml-3").append(captainTitle(captain), connectedInfo(captain)));
  $("#disCaptainId").val(String(id));
  hideDialog("#captainDetailsModal");
  showDialog("#captainDetailsConnectedModal");
}

// The pairing dialog and the LAN server's failure notice are never shown
// together: while nothing listens on the port, its QR code and port lead
// nowhere. The server starts with the details call, and its failure may
// reach the page before the details or after them: either way only the
// notice shows. After a Retry that lets the server listen, a click on the
// captain opens the pairing again.
function showPairing(captain) {
  hideDialog("#captainDetailsConnectedModal");
  if (dialogOpen("#socketErrorAlert")) return;
  const dialog = $("#captainDetailsModal");
  dialog.find(".captain-connect-left").empty().append(pairingQR(captain));
  dialog.find(".captain-connect-right").empty().append(connectionDetails(captain, true));
  showDialog(dialog);
}

export async function getCaptainDetailsModal(id) {
  const userId = parseInt(id, 10) || 0;
  // The disconnection closes the dialog itself; the server's notice of it
  // must not open the pairing dialog meanwhile.
  if (disconnecting.has(userId)) return;
  showLoading();
  try {
    const r = await callApp(GetCaptainDetails, [userId], { log: true });
    if (r === undefined) return;
    if (!succeeded(r)) {
      console.log("Failed to fetch Captain Details: " + failureText(r));
      return;
    }
    const captain = (r.data && r.data.captain) || {};
    if (isConnected(captain)) showConnected(captain, userId);
    else showPairing(captain);
  } finally {
    hideLoading();
  }
}

export async function disconnectCaptain(id) {
  const userId = parseInt(id, 10) || 0;
  showLoading();
  disconnecting.add(userId);
  try {
    const r = await callApp(DisconnectCaptain, [userId], { log: true });
    if (r === undefined) return;
    if (!succeeded(r)) {
      console.log("Failed to Disconnect Captain: " + failureText(r));
      return;
    }
    hideDialog("#captainDetailsConnectedModal");
    renderCaptainList();
  } finally {
    disconnecting.delete(userId);
    hideLoading();
  }
}

async function syncCaptains() {
  const icon = $("#syncCaptain");
  if (icon.hasClass("spinning")) return;
  icon.addClass("spinning");
  const r = await callApp(SyncCaptain, [], { toast: true });
  icon.removeClass("spinning");
  if (r === undefined) return;
  if (succeeded(r)) renderCaptainList();
  else toast("error", r && r.message);
}

function bindOnce() {
  $(document).on("click", "#captainCard .captain-item", function (e) {
    e.preventDefault();
    $("#captainCard .captain-item").removeClass("active");
    $(this).addClass("active");
    getCaptainDetailsModal(Number($(this).attr("data-captain-id")));
  });
  // The sync keeps the menu open.
  $(document).on("click", "#syncCaptain", (e) => {
    e.preventDefault();
    e.stopPropagation();
    syncCaptains();
  });
  $(document).on("click", "#captainCard .captains-close", () => $("#captainsMenuButton").dropdown("hide"));
  $(document).on("show.bs.modal", "#socketErrorAlert", () => hideDialog("#captainDetailsModal"));
  $(document).on("click", "#disconnectCaptainBtn", () => {
    const id = parseInt($("#disCaptainId").val(), 10) || 0;
    if (id > 0) disconnectCaptain(id);
  });
}

await mountPartial("captain_dialogs");
bindOnce();
registerEntries({ renderCaptainList, getCaptainDetailsModal, disconnectCaptain });
