// How the pages show and read values: amounts of money as the store prints
// them, the restaurant's dates and times on India's clock, elapsed times,
// the sync records' UTC times, the icons, the order-type chips and the
// searchable selects' options (built as elements, names set as text), a
// KOT's instance text and the ids of a stored list.

const two = (n) => String(n).padStart(2, "0");
const asDate = (t) => (t instanceof Date ? t : new Date(t === undefined ? Date.now() : t));

// The restaurant keeps India time (Asia/Kolkata: UTC+05:30, without daylight
// saving), and so does every date and time the pages show, whatever zone the
// computer is set to. The parts of a time on India's clock: a wall-clock text
// as the store and the back office write them ("2025-03-07 18:05:09",
// "2025-03-07T18:05", a bare date "2025-03-07") as it reads; an instant (a
// Date, a number, a text with a zone; now when none is given) moved to
// India's clock.
const indiaOffsetMs = 330 * 60000;
const wallClockText = /^(\d{4})-(\d\d)-(\d\d)(?:[ T](\d\d):(\d\d)(?::(\d\d)(?:\.\d+)?)?)?$/;

function indiaClock(t) {
  const m = typeof t === "string" ? t.trim().match(wallClockText) : null;
  if (m) return { year: +m[1], month: +m[2], day: +m[3], hours: +(m[4] || 0), minutes: +(m[5] || 0), seconds: +(m[6] || 0) };
  const at = new Date(asDate(t).getTime() + indiaOffsetMs);
  return { year: at.getUTCFullYear(), month: at.getUTCMonth() + 1, day: at.getUTCDate(), hours: at.getUTCHours(), minutes: at.getUTCMinutes(), seconds: at.getUTCSeconds() };
}

const twelveHours = (c) => two(c.hours % 12 || 12);
const meridiem = (c) => (c.hours < 12 ? "AM" : "PM");

export function getCurrentDateYYYYMMDD() {
  const c = indiaClock();
  return `${c.year}-${two(c.month)}-${two(c.day)}`;
}

export function get_time(t) {
  const c = indiaClock(t);
  return `${twelveHours(c)}:${two(c.minutes)} ${meridiem(c)}`;
}

export function get_current_time(t) {
  const c = indiaClock(t);
  return `${twelveHours(c)}:${two(c.minutes)}:${two(c.seconds)} ${meridiem(c)}`;
}

// The instant of a time for an elapsed-time rule. Order times come from the
// store as India Standard Time wall clock ("2025-03-07 18:05:09"), whatever
// the computer's zone: read as such, they age alike on every computer. The
// display helpers above show that wall clock as it is.
const storedWallClock = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/;
const asInstant = (t) =>
  typeof t === "string" && storedWallClock.test(t) ? new Date(t.replace(" ", "T") + "+05:30") : asDate(t);

export function mnt_diff(a, b) {
  return Math.floor(Math.abs(asInstant(a) - asInstant(b)) / 60000);
}

export function date_formate_invoice(t, sep = "-") {
  const c = indiaClock(t);
  return [two(c.day), two(c.month), String(c.year).padStart(4, "0")].join(sep);
}

export function setDateLimits(id, min) {
  const el = document.getElementById(id);
  if (!el) {
    console.log("Element with ID '" + id + "' not found.");
    return;
  }
  el.min = min;
  el.max = getCurrentDateYYYYMMDD();
  el.value = min;
}

export function calculateTimeSinceAgo(now, t) {
  const then = asInstant(t);
  const at = asInstant(now);
  if (Number.isNaN(then.getTime()) || Number.isNaN(at.getTime())) return "some time ago";
  const ms = at - then;
  const minutes = Math.floor(ms / 60000);
  const hours = Math.floor(ms / 3600000);
  const days = Math.floor(ms / 86400000);
  if (days > 7) {
    const opts = { month: "short", day: "numeric" };
    if (days > 365) opts.year = "numeric";
    return then.toLocaleDateString("en-US", { ...opts, timeZone: "Asia/Kolkata" });
  }
  if (days > 1) return days + " days";
  if (days === 1) return "yesterday";
  if (hours > 1) return hours + " hours";
  if (hours === 1) return "1 hour";
  if (minutes > 1) return minutes + " min";
  if (minutes === 1) return "1 min";
  return "just now";
}

function minutesSince(t) {
  return Math.floor((Date.now() - asInstant(t)) / 60000);
}

export function calculateTimeSince(t) {
  const m = minutesSince(t);
  if (m >= 120) {
    const h = Math.floor(m / 60);
    return h + " hours";
  }
  return m + (m > 1 ? " mins" : " min");
}

export function calculateTimeSinceMH(t) {
  const m = minutesSince(t);
  return m >= 120 ? Math.floor(m / 60) + "h" : m + "m";
}

export function calculateTimeMinute(t) {
  return String(minutesSince(t));
}

// A stored order time (India Standard Time wall clock) is read as such, like
// the elapsed-time helpers above.
export function formatTimeAgo(t) {
  return dayjs(asInstant(t)).fromNow();
}

// A time text of the store's sync records as an instant: a text without a
// zone is UTC (a blank between date and time reads as "T"). Null when it
// is empty or cannot be read.
export function readUtcTime(text) {
  const t = String(text == null ? "" : text).trim();
  if (!t) return null;
  const iso = t.replace(" ", "T");
  const at = Date.parse(/[zZ]$|[+-]\d\d:?\d\d$/.test(iso) ? iso : iso + "Z");
  return Number.isNaN(at) ? null : new Date(at);
}

// How long ago such a time was: "just now", "5m ago", "2h ago", "3d ago"
// (whole units, rounded down); null when the time cannot be read.
export function utcAge(text, now = Date.now()) {
  const at = readUtcTime(text);
  if (!at) return null;
  const minutes = Math.floor((now - at) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return minutes + "m ago";
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours + "h ago";
  return Math.floor(hours / 24) + "d ago";
}

// A number with two decimals, as the store prints it: an exact binary half
// of a paisa rounds to the even digit (4.125 -> "4.12"); everything else
// rounds to the nearest.
export function money(value) {
  const n = Number(value) || 0;
  const rounded = n.toFixed(2);
  const exact = Math.abs(n).toFixed(100);
  const dot = exact.indexOf(".");
  const frac = exact.slice(dot + 1);
  if (frac[2] !== "5" || !/^0*$/.test(frac.slice(3))) return rounded;
  if (Number(frac[1]) % 2 === 1) return rounded; // the even digit lies above
  const truncated = exact.slice(0, dot + 3);
  return (n < 0 && Number(truncated) !== 0 ? "-" : "") + truncated;
}

// An icon of the icon font, which draws its word ("table_restaurant") as a
// picture: hidden from screen readers, which would say the word; the
// control or the text beside it says what it means. An icon that alone
// tells something (a tick for a delivered line) says it as `label`.
export function icon(name, cls = "", label = "") {
  const classes = ("material-icons " + cls).trim();
  const word = $("<span>").attr("aria-hidden", "true").text(name);
  if (!label) return word.addClass(classes);
  // The word stays hidden inside it: a picture's own text is read beside
  // its label.
  return $("<span>").addClass(classes).attr({ role: "img", "aria-label": label }).append(word);
}

const orderTypeChips = {
  1: ["dine_in_status", "restaurant"],
  2: ["takeaway_status", "takeout_dining"],
  3: ["rooms_status", "hotel"],
  4: ["delivery_status", "delivery_dining"],
};

// A chip element (not markup) with the order type's icon and the label.
export function getTableSvgColorHtml(orderType, label) {
  const chip = orderTypeChips[Number(orderType)];
  if (!chip) return $();
  return $("<span>")
    .addClass(chip[0])
    .append(icon(chip[1]), $("<span>").text(label == null ? "" : String(label)));
}

// The icon of a section's or table's tab type, for the searchable selects.
export const sectionIcons = { 1: "table_restaurant", 2: "takeout_dining", 3: "bed", 4: "delivery_dining" };

// The shared option format of the searchable selects: the option's icon by
// its `data-tab-type` and its text, built as elements (the name is text).
export function optionFormat(state) {
  if (!state.id) return state.text;
  const type = Number($(state.element).attr("data-tab-type"));
  return $("<span>").append(icon(sectionIcons[type] || "", "align-middle mr-1 small"), $("<span>").text(state.text));
}

// A KOT's instance text "invoice_table_number" (as the store numbers KOTs:
// invoice id, table id, the KOT's number on the invoice) as numbers; 0 for
// a part that is missing or not a whole number.
export function kotInstanceParts(text) {
  const [invoiceId, tableId, number] = String(text == null ? "" : text)
    .split("_")
    .map((p) => (/^\d+$/.test(p.trim()) ? Number(p.trim()) : 0));
  return { invoiceId: invoiceId || 0, tableId: tableId || 0, number: number || 0 };
}

// The stored comma-separated ids as numbers ("12,15" -> [12, 15]).
export function parseIdList(text) {
  if (!text) return [];
  return String(text)
    .split(",")
    .map((s) => s.trim())
    .filter((s) => /^-?\d+$/.test(s))
    .map(Number);
}
