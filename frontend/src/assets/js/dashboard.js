// The dine-in dashboard: its start data, the floor plan (table cards by
// section) and the Today panel. Store and back-office texts are set as text.
import {
  GetDashReports,
  GetKDSSettings,
  GetPOSInitData,
  GetTables,
  callIfDefined,
  checkRequiredSetup,
  cloudPost,
  cloudSucceeded,
  date_formate_invoice,
  getCurrentDateYYYYMMDD,
  storageJson,
  storageSet,
} from "./shared.js";

let tables = [];
let pollTimer = null;

const tabIcons = { 1: "table_restaurant", 2: "chair", 3: "bed", 4: "local_shipping", 8: "local_shipping", 9: "local_shipping" };
const statusClass = { 1: "free-tbl", 2: "running-tbl", 3: "close-tbl", 4: "reserve-tbl", 5: "pending-rc-tbl" };

export function getCurrentTabSectionId() {
  const select = $("#select_tab_sections");
  if (select.length) return Number(select.val());
  const checked = $(".tab_section:checked");
  if (!checked.length) {
    console.log("No tab is currently checked.");
    return undefined;
  }
  return Number(checked.val());
}

function tableCard(t) {
  const status = Number(t.tab_status);
  const sectionId = t.section_id == null ? 1 : Number(t.section_id);
  const card = $("<button type='button'>")
    .addClass("tbl-card resto-tbl-card " + (statusClass[status] || "unknown-tbl"))
    .attr({
      id: "pendingTableBtn-" + Number(t.id),
      "data-section-id": sectionId,
      "data-order-id": Number(t.inv_id) || 0,
      "data-oiid": Number(t.oiid) || 0,
      "data-tbl-id": Number(t.id),
      "data-tab-type": Number(t.tab_type),
      "data-order-type": Number(t.order_type),
      "data-tbl-label": t.tab_label == null ? "" : String(t.tab_label),
      "data-tbl-status": status,
    });
  const icon = tabIcons[Number(t.tab_type)];
  if (icon) {
    card.append($("<span>").addClass("material-icons d-block").toggleClass("blinktat", t.tat === true).text(icon));
    card.append($("<span>").text(t.tab_label == null ? "" : String(t.tab_label)));
  } else {
    card.append($("<span>").text(`${t.tab_type} -> ${t.tab_label == null ? "" : t.tab_label}`));
  }
  return $("<div>")
    .addClass("col-6 col-md-3 col-lg-2 tbl-col tbl-col-typ-" + sectionId)
    .toggleClass("tbl-col-active", status !== 1)
    .append(card);
}

function showSection() {
  const section = getCurrentTabSectionId();
  const cols = $("#table_container .tbl-col");
  cols.removeClass("active").hide();
  const inSection = cols.filter(".tbl-col-typ-" + section).addClass("active");
  const activeOnly = $("input[name=tbl_view]:checked").val() === "2";
  const shown = activeOnly ? inSection.filter(".tbl-col-active") : inSection;
  shown.show();
  $(".no-active-tbl-msg").toggleClass("d-none", !(activeOnly && shown.length === 0));
}

function drawGrid() {
  const grid = $("#table_container").empty();
  for (const t of tables) grid.append(tableCard(t));
  showSection();
}

export async function fetchTables() {
  $(".rldOMS").addClass("rotate");
  try {
    const r = await GetTables();
    if (r && r.success) {
      tables = (r.data && r.data.tables) || [];
      drawGrid();
      callIfDefined("renderCaptainList");
      callIfDefined("renderPlaceOrderContainer");
      callIfDefined("fetchPendingKitchenKots");
      fetchDashReports();
    } else {
      console.log("Failed to fetch tables:", r && r.message);
    }
  } catch (e) {
    console.log("Failed to fetch tables:", e.message);
  } finally {
    setTimeout(() => $(".rldOMS").removeClass("rotate"), 500);
  }
}

const rupees = (v) => "₹" + (v == null ? 0 : v);

export function genrateTotalcollectionChart(rows) {
  const chart = $("#ttlClctChart").empty();
  if (!Array.isArray(rows) || rows.length === 0) return;
  const sorted = [...rows].sort((a, b) => Number(a.id) - Number(b.id));
  const total = sorted.reduce((s, r) => s + (Number(r.amount) || 0), 0);
  for (const r of sorted) {
    const amount = Number(r.amount) || 0;
    if (amount <= 0) continue;
    const pct = total === 0 ? 0 : ((amount * 100) / total).toFixed(2);
    chart.append(
      $("<div>")
        .addClass("rcpt-wise-btn mb-2")
        .attr({ "data-rcpt-id": Number(r.id), "data-rcpt-name": r.name == null ? "" : String(r.name) })
        .append(
          $("<div>").addClass("d-flex justify-content-between small").append(
            $("<span>").text(r.name == null ? "" : String(r.name)),
            $("<span>").text("₹" + amount.toFixed(2)),
          ),
          $("<div>").addClass("bar").append($("<div>").css("width", pct + "%")),
        ),
    );
  }
}

export async function fetchDashReports() {
  if (window.config.appModeStatus === 0) {
    try {
      const r = await cloudPost("get_dsbd_right_pan_data");
      if (!cloudSucceeded(r)) return;
      const stats = (r.data && r.data.stats) || {};
      $("#no_of_inv").text(String(stats.noi == null ? 0 : stats.noi));
      $("#ttl_sales").text(rupees(stats.ts));
      $("#ttl_clct").text(rupees(stats.tc));
      $("#pnd_clct").text(rupees(stats.tpc));
      genrateTotalcollectionChart(r.data && r.data.rcpt);
    } catch {
      // the panel stays as it was
    }
    return;
  }
  try {
    const r = await GetDashReports();
    if (!r || !r.success) {
      console.log("Failed to fetch dashboard reports:", r && r.message);
      return;
    }
    const s = (r.data && r.data.summary) || {};
    $("#no_of_inv").text(String(s.TotalInvoices));
    $("#ttl_sales").text("₹" + s.TotalSalesAmount);
    $("#ttl_clct").text("₹" + s.TotalCollectedAmount);
    $("#pnd_clct").text("₹" + s.TotalPendingAmount);
    genrateTotalcollectionChart(r.data && r.data.rcpt);
  } catch (e) {
    console.log("Failed to fetch dashboard reports:", e.message);
  }
}

function buildSectionChooser() {
  const sections = storageJson("sections", []);
  const box = $(".sel_tab_sectionsbox").empty();
  if (sections.length > 1) {
    const select = $("<select>").attr("id", "select_tab_sections").addClass("sel_tab_sections form-control form-control-sm");
    for (const s of sections) {
      select.append(
        $("<option>").val(Number(s.id)).attr("data-tab-type", Number(s.tab_type)).text(s.section == null ? "" : String(s.section)),
      );
    }
    box.append(select);
    select.on("change", showSection);
  } else {
    const nav = $("<div>").addClass("tab-sections-nav");
    sections.forEach((s, i) => {
      const id = Number(s.id);
      const radio = $("<input type='radio'>")
        .addClass("tab_section d-none")
        .attr({ name: "tab_section[]", id: "tab_section" + id, value: id })
        .prop("checked", i === 0);
      const pill = $("<label>")
        .addClass("tab_section-pill btn btn-sm btn-outline-secondary mr-1 mb-0")
        .toggleClass("active", i === 0)
        .append(radio, $("<span>").addClass("material-icons align-middle").text(tabIcons[Number(s.tab_type)] || ""), $("<span>").text(s.section == null ? "" : String(s.section)));
      nav.append(pill);
    });
    box.append(nav);
    nav.on("click", ".tab_section-pill", function () {
      nav.find(".tab_section-pill").removeClass("active");
      nav.find(".tab_section").prop("checked", false);
      $(this).addClass("active").find(".tab_section").prop("checked", true);
      showSection();
    });
  }
  return fetchTables();
}

// One customer-order poll per page; each tick asks whether the app is
// online now, not when the poll started.
function startCustomerOrderPoll() {
  if (pollTimer) clearInterval(pollTimer);
  const tick = () => {
    if (window.config.appModeStatus === 0) callIfDefined("fetchCustmorOrderNoty");
  };
  tick();
  pollTimer = setInterval(tick, 60000);
}

const startLists = ["sections", "menus", "invoiceTemplates", "restoPrinterSettings", "receiptChannels", "userInfo", "promoCodes", "printerNames"];

async function loadStartData() {
  let r;
  try {
    r = await GetPOSInitData();
  } catch (e) {
    console.log("Failed to fetch start data:", e.message);
    return;
  }
  if (!r || !r.success) {
    callIfDefined("logoutBtn");
    return;
  }
  const d = r.data || {};
  if (d.defaultInvoiceTemplate) {
    storageSet("def_invoice_template", JSON.stringify(d.defaultInvoiceTemplate));
    storageSet("def_invoice_type", d.defaultInvoiceTemplate.invoicing);
  }
  for (const key of startLists) storageSet(key, JSON.stringify(d[key] == null ? [] : d[key]));
  storageSet("priceTemplates", JSON.stringify(d.priceTemplates || []));
  callIfDefined("fillPriceTemplateSelect", d.priceTemplates || []);
  callIfDefined("loadPrinterSettingsForm");
  const user = (Array.isArray(d.userInfo) && d.userInfo[0]) || {};
  const role = Number(user.user_role_id);
  $("#navWebBtn").toggle(role === 1 || role === 2);
  window.KDSSettings = { enable_kds: true, show_kds_screen: true, show_kds_noti: true };
  $(".kds-settings-btn").show();
  GetKDSSettings().then(
    (k) => {
      if (k && k.success) {
        window.KDSSettings = k.data.kds_settings;
        callIfDefined("applyKDSScreenVisibility");
      } else console.log("Failed to fetch KDS settings:", k && k.message);
    },
    (e) => console.log("Failed to fetch KDS settings:", e.message),
  );
  const omsDate = user.oms_date;
  $(".crnt-oms-date").text(omsDate ? date_formate_invoice(omsDate) : "");
  if (Number(user.is_day_close || 0) === 1) {
    $("#day-end-container").empty().append($("<a href='#'>").text("Day End").on("click", () => callIfDefined("checkDayEnd"))).removeClass("d-none");
    $("#omsDate").text(omsDate ? date_formate_invoice(omsDate) : "");
  } else {
    $("#day-end-container").empty().addClass("d-none");
    $("#omsDate").text(getCurrentDateYYYYMMDD());
  }
  await buildSectionChooser();
  const p = d.restoPrinterSettings || {};
  $(".create_invoice_cls").text(p.invoice_setup_enabled && p.print_invoice_enabled ? "Generate & Print Invoice" : "Generate Invoice");
  $(".check_save_kot").text(d.kotAutoPrintEnabled ? "Save & Print" : "Save");
  $("#all_tbl_view").prop("checked", true);
  showSection();
  callIfDefined("applyKDSScreenVisibility", []);
  checkRequiredSetup(d);
}

export async function init() {
  Object.assign(window, { fetchTables, fetchDashReports, genrateTotalcollectionChart, getCurrentTabSectionId });
  $("input[name=tbl_view]").on("change", showSection);
  $(".rldOMS").on("click", () => fetchTables());
  GetTables().then(
    (r) => {
      if (r && r.success) tables = (r.data && r.data.tables) || [];
    },
    (e) => console.log("Failed to fetch tables:", e.message),
  );
  startCustomerOrderPoll();
  await loadStartData();
}
