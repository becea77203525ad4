// What the captain card's dialogs and the captain page both draw of a
// captain (a staff user of the waiters' app): the avatar, the connection
// state of a connected captain, and the pairing details of one who is not
// (the QR code and the values to type in by hand). Names, roles, device
// texts and addresses come from the store and are set as text.
import { icon } from "./formats.js";

const textOf = (v) => (v == null ? "" : String(v));

// The initials of a name, at most two ("Ravi Kumar" -> "RK").
export function initials(name) {
  const words = textOf(name).trim().split(/\s+/).filter(Boolean);
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toUpperCase())
    .join("");
}

export function captainAvatar(captain, extraClass = "") {
  return $("<span>").addClass("captain-avatar " + extraClass).text(initials(captain && captain.name) || "?");
}

export function isConnected(captain) {
  return !!(captain && captain.is_connected === true);
}

// The name and role above a captain's details.
export function captainTitle(captain) {
  return $("<div>")
    .addClass("captain-title")
    .append($("<div>").addClass("font-weight-bold captain-name").text(textOf(captain.name)), $("<div>").addClass("small text-muted captain-role").text(textOf(captain.role_name)));
}

// "Connected", the login device and the device id of a connected captain.
export function connectedInfo(captain) {
  return $("<div>")
    .addClass("captain-connected-info")
    .append(
      $("<div>").addClass("text-success font-weight-bold mb-1").append(icon("check_circle", "align-middle mr-1"), $("<span>").text("Connected")),
      $("<div>").addClass("small").append($("<span>").text("Login Device: "), $("<b>").addClass("captain-device").text(textOf(captain.device_info))),
      $("<div>").addClass("small").append($("<span>").text("IMEI No: "), $("<b>").addClass("captain-imei").text(textOf(captain.IMEI))),
    );
}

// The QR code of the pairing text, only an image the App drew itself.
function qrImage(captain) {
  const img = $("<img>").addClass("captain-qr").attr("alt", "Captain QR code");
  const uri = textOf(captain.qr_image).trim();
  if (/^data:image\//i.test(uri)) img.attr("src", uri);
  return img;
}

// The QR side: name, role, the code, and the user name to log in with.
export function pairingQR(captain) {
  return $("<div>")
    .addClass("captain-qr-box text-center")
    .append(
      captainTitle(captain),
      qrImage(captain),
      $("<div>").addClass("small mt-1").text("Scan from connect Captain"),
      $("<div>").addClass("captain-user-name border rounded px-2 py-1 mt-1 d-inline-block").text(textOf(captain.user_name)),
    );
}

function detailRow(label, value, cls) {
  return $("<div>")
    .addClass("captain-detail-row d-flex py-1 border-bottom " + cls)
    .append($("<span>").addClass("text-muted mr-auto").text(label), $("<b>").addClass("captain-detail-value text-right").text(textOf(value)));
}

// The Wi-Fi key stays hidden until the cashier asks to see it (the counter
// faces the guests); the QR code carries it for the phone.
function passwordRow(value) {
  const shown = $("<b>").addClass("captain-detail-value captain-wifi-pwd text-right").attr("data-shown", "0").text(value ? "\u2022".repeat(8) : "");
  const toggle = $("<button type='button'>").addClass("btn btn-sm btn-link p-0 ml-2 captain-pwd-toggle").attr({ title: "Show", "aria-label": "Show the Wi-Fi password" }).append(icon("visibility", "align-middle"));
  toggle.on("click", () => {
    const show = shown.attr("data-shown") !== "1";
    shown.attr("data-shown", show ? "1" : "0").text(show ? value : value ? "\u2022".repeat(8) : "");
    toggle.attr({ title: show ? "Hide" : "Show", "aria-label": (show ? "Hide" : "Show") + " the Wi-Fi password" }).find(".material-icons").text(show ? "visibility_off" : "visibility");
  });
  return $("<div>")
    .addClass("captain-detail-row d-flex align-items-center py-1 border-bottom cd-wifi-pwd")
    .append($("<span>").addClass("text-muted mr-auto").text("Wi-Fi Password"), shown, value ? toggle : $());
}

// "Connection Details": the values the waiters' app takes by hand when the
// QR code cannot be scanned. `withPassword`: the Wi-Fi key's row too.
export function connectionDetails(captain, withPassword) {
  const box = $("<div>")
    .addClass("captain-connection-details")
    .append(
      $("<div>").addClass("font-weight-bold").text("Connection Details"),
      $("<p>").addClass("small text-muted").text("Use these details to connect from the qorvel Captain app if QR scanning is not available."),
      detailRow("IP Address", captain.ip_address, "cd-ip"),
      detailRow("Port Number", captain.port, "cd-port"),
      detailRow("Wi-Fi SSID", captain.wifi_ssid, "cd-ssid"),
    );
  if (withPassword) box.append(passwordRow(textOf(captain.wifi_pwd)));
  box.append(detailRow("User ID", captain.id, "cd-user-id"));
  return box;
}

// A failed answer's text: its message, never the error itself.
export const failureText = (r) => (r && r.message != null && String(r.message) !== "" ? String(r.message) : "Unknown error");
