// The captain page (route "captain"): every captain in a searchable list,
// and the selected one's details beside it: connected (with its device and
// a Disconnect), or the QR code and the values to pair a phone by hand
// (without the Wi-Fi key). The selection is kept across refreshes until the
// page is left. Names and texts from the store are set as text.
import { callApp, DisconnectCaptain, GetCaptainDetails, GetCaptainList, succeeded } from "./app_methods.js";
import { hideLoading, showLoading } from "./dialogs.js";
import { registerEntries } from "./screens.js";
import { captainAvatar, captainTitle, connectedInfo, connectionDetails, failureText, isConnected, pairingQR } from "./captain_parts.js";

const textOf = (v) => (v == null ? "" : String(v));

// The captain whose details show (0: the first of the list).
let selectedCaptain = 0;

function captainEntry(captain, selected) {
  const id = Number(captain.id);
  const text = $("<div>").addClass("ml-2 flex-grow-1").append($("<div>").addClass("captain-name font-weight-bold").text(textOf(captain.name)), $("<small>").addClass("text-muted").text(textOf(captain.role_name)));
  const entry = $("<a href='#'>")
    .addClass("list-group-item list-group-item-action captain-tr")
    .toggleClass("active", selected)
    .attr({ "data-captain-id": id, "data-name": textOf(captain.name).toLowerCase() })
    .append(captainAvatar(captain, isConnected(captain) ? "online" : ""), text);
  if (isConnected(captain)) entry.append($("<span>").addClass("badge badge-success captain-connected-badge").text("CONNECTED"));
  return entry;
}

// Shows or hides the entries by the search text, in any letter case.
function applySearch() {
  const q = String($("#searchCaptain").val() || "").toLowerCase();
  $("#captainList .captain-tr").each(function () {
    $(this).toggle(String($(this).attr("data-name")).includes(q));
  });
}

async function showDetails(id) {
  showLoading();
  try {
    const r = await callApp(GetCaptainDetails, [parseInt(id, 10) || 0], { log: true });
    if (r === undefined) return;
    if (!succeeded(r)) {
      console.log("Failed to fetch Captain Details: " + failureText(r));
      return;
    }
    const captain = (r.data && r.data.captain) || {};
    const box = $("#captainDetails").empty();
    if (isConnected(captain)) {
      box.append(
        $("<div>")
          .addClass("card captain-detail-card")
          .append(
            $("<div>")
              .addClass("card-body d-flex align-items-start")
              .append(
                captainAvatar(captain, "online captain-avatar-lg"),
                $("<div>")
                  .addClass("ml-3 flex-grow-1")
                  .append(captainTitle(captain), $("<span>").addClass("badge badge-success mb-2").text("Active"), connectedInfo(captain)),
                $("<button type='button'>").addClass("btn btn-outline-danger captain-disconnect-btn").attr("data-captain-id", Number(captain.id)).text("Disconnect"),
              ),
          ),
      );
    } else {
      box.append(
        $("<div>")
          .addClass("d-flex")
          .append(
            $("<div>").addClass("card captain-qr-card mr-2").append($("<div>").addClass("card-body").append(pairingQR(captain))),
            $("<div>").addClass("card flex-grow-1").append($("<div>").addClass("card-body").append(connectionDetails(captain, false))),
          ),
      );
    }
  } finally {
    hideLoading();
  }
}

export async function initCaptain() {
  showLoading();
  try {
    const r = await callApp(GetCaptainList, [], { log: true });
    if (r === undefined) return;
    if (!succeeded(r)) {
      console.log("Failed to fetch Captain List: " + failureText(r));
      return;
    }
    const list = Array.isArray(r.data && r.data.captain_list) ? r.data.captain_list : [];
    if (Number(selectedCaptain) === 0 && list.length) selectedCaptain = Number(list[0].id);
    const selected = Number(selectedCaptain);
    const entries = list.filter((c) => c.is_visible === true).map((c) => captainEntry(c, Number(c.id) === selected));
    $("#captainList").empty().append(entries);
    applySearch();
    if (selected) await showDetails(selected);
  } finally {
    hideLoading();
  }
}

async function disconnectCaptain(id) {
  showLoading();
  try {
    const r = await callApp(DisconnectCaptain, [parseInt(id, 10) || 0], { log: true });
    if (r === undefined) return;
    if (!succeeded(r)) {
      console.log("Failed to Disconnect Captain: " + failureText(r));
      return;
    }
    await initCaptain();
  } finally {
    hideLoading();
  }
}

export async function init() {
  registerEntries({ initCaptain });
  selectedCaptain = 0;
  $("#searchCaptain").on("input", applySearch);
  $("#captainList").on("click", ".captain-tr", function (e) {
    e.preventDefault();
    $("#captainList .captain-tr").removeClass("active");
    $(this).addClass("active");
    selectedCaptain = Number($(this).attr("data-captain-id"));
    showDetails(selectedCaptain);
  });
  $("#captainDetails").on("click", ".captain-disconnect-btn", function () {
    disconnectCaptain(Number($(this).attr("data-captain-id")));
  });
  await initCaptain();
}
