// The captain page (route "captain"): every captain in a searchable list,
// and the selected one's details beside it: connected (with its device and
// a Disconnect), or the QR code and the values to pair a phone by hand
// (without the Wi-Fi key). The selection is kept across refreshes until the
// page is left. Names and texts from the store are set as text.
/* global $ */
import { DisconnectCaptain, GetCaptainDetails, GetCaptainList, hideLoading, showLoading } from "./shared.js";
import { registerEntries } from "./screens.js";
import { captainAvatar, captainTitle, connectedInfo, connectionDetails, failureText, isConnected, pairingQR } from "./captain_parts.js";

const textOf = (v) => (v == null ? "" : String(v));

window.SelectedCaptain = 0;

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
    const r = await GetCaptainDetails(parseInt(id, 10) || 0);
    if (!r || !r.success) throw new Error("Failed to fetch Captain Details: " + failureText(r));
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
  } catch (e) {
    console.log(e && e.message);
  } finally {
    hideLoading();
  }
}

export async function initCaptain() {
  showLoading();
  try {
    const r = await GetCaptainList();
    if (!r || !r.success) throw new Error("Failed to fetch Captain List: " + failureText(r));
    const list = Array.isArray(r.data && r.data.captain_list) ? r.data.captain_list : [];
    if (Number(window.SelectedCaptain) === 0 && list.length) window.SelectedCaptain = Number(list[0].id);
    const selected = Number(window.SelectedCaptain);
    const entries = list.filter((c) => c.is_visible === true).map((c) => captainEntry(c, Number(c.id) === selected));
    $("#captainList").empty().append(entries);
    applySearch();
    if (selected) await showDetails(selected);
  } catch (e) {
    console.log(e && e.message);
  } finally {
    hideLoading();
  }
}

async function disconnectCaptain(id) {
  showLoading();
  try {
    const r = await DisconnectCaptain(parseInt(id, 10) || 0);
    if (!r || !r.success) throw new Error("Failed to Disconnect Captain: " + failureText(r));
    await initCaptain();
  } catch (e) {
    console.log(e && e.message);
  } finally {
    hideLoading();
  }
}

export async function init() {
  registerEntries({ initCaptain });
  window.SelectedCaptain = 0;
  $("#searchCaptain").on("input", applySearch);
  $("#captainList").on("click", ".captain-tr", function (e) {
    e.preventDefault();
    $("#captainList .captain-tr").removeClass("active");
    $(this).addClass("active");
    window.SelectedCaptain = Number($(this).attr("data-captain-id"));
    showDetails(window.SelectedCaptain);
  });
  $("#captainDetails").on("click", ".captain-disconnect-btn", function () {
    disconnectCaptain(Number($(this).attr("data-captain-id")));
  });
  await initCaptain();
}
