// The quick-service dashboard: no floor plan; the order screen is the main
// view and an order's "table" is a counter chosen from a select. Start data,
// the Today panel and the setup check are the dine-in dashboard's.
import { callApp, GetTables, succeeded } from "./app_methods.js";
import { storageJson } from "./storage.js";
import { fetchDashReports, installTodayButtons, loadStartData, mountTodayPanel, sectionSelect } from "./dashboard.js";
import { callEntry, registerEntries } from "./screens.js";
import { mountOrderScreen } from "./order.js";
import { keepTableList } from "./order_state.js";
import { orderScreen } from "./page_state.js";

// The counters of the page's start; counters carry no status here.
let counters = null;

export function getCurrentTabSectionId() {
  return Number($("#select_tab_sections").val());
}

// The counters of a section in the counter select, the current one chosen,
// then a fresh order on the chosen one.
export function renderTableList(sectionId) {
  if (counters === null) return;
  const select = $("#room_dine_select").empty();
  for (const t of counters) {
    const section = t.section_id == null ? 1 : Number(t.section_id);
    if (section !== Number(sectionId)) continue;
    select.append(
      $("<option>")
        .val(Number(t.id))
        .attr({ "data-tab-type": Number(t.tab_type), "data-order-type": Number(t.order_type), "data-tbl-label": t.tab_label == null ? "" : String(t.tab_label) })
        .text(t.tab_label == null ? "" : String(t.tab_label)),
    );
  }
  const current = Number(orderScreen.currentTableId);
  const kept = select.find(`option[value='${current}']`).length > 0;
  if (kept) select.val(String(current));
  // A refresh from a page event must not throw away the lines the cashier
  // is entering: with the same counter still chosen the order stays.
  if (kept && $("#new_kot_wise_details .order-line").length > 0) return;
  select.trigger("change");
}

export function fetchTables() {
  $(".rldOMS").addClass("rotate");
  renderTableList(getCurrentTabSectionId());
  fetchDashReports();
  setTimeout(() => $(".rldOMS").removeClass("rotate"), 500);
}

// Only takeaway sections (order type 2) take quick-service orders.
function buildSectionChooser() {
  const sections = storageJson("sections", []).filter((s) => Number(s.order_type) === 2);
  const box = $("#kot_invoice_box .order-header-extra").addClass("sel_tab_sectionsbox qsr-section-box").empty();
  sectionSelect(sections, () => renderTableList(getCurrentTabSectionId()), box);
  fetchTables();
}

export async function init() {
  registerEntries({ fetchTables, fetchDashReports });
  counters = null;
  await mountTodayPanel();
  await mountOrderScreen("qsr");
  installTodayButtons();
  $(".rldOMS").on("click", () => fetchTables());
  $(".qsr-close-edit").on("click", () => callEntry("back_home_screen"));
  const tablesRead = callApp(GetTables, [], { log: "Failed to fetch tables:" }).then((r) => {
    if (r === undefined) return;
    if (succeeded(r)) {
      counters = (r.data && r.data.tables) || [];
      keepTableList(counters);
    } else console.log("Failed to fetch tables:", r && r.message);
  });
  // The counter list is drawn once the tables have arrived.
  await Promise.all([tablesRead, loadStartData("qsr", async () => {
    await tablesRead;
    buildSectionChooser();
  })]);
}
