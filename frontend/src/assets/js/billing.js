// The order and billing dialogs of both dashboards: their markup joins the
// page once, then each screen's module registers its entry points.
import { mountPartial } from "./dialogs.js";
import { shell } from "./page_state.js";

await mountPartial("billing_dialogs");
await import("./order_dialogs.js");
await import("./discounts.js");
await import("./receipt.js");
await import("./invoice_edit.js");
await import("./sales.js");
shell.billingScreensReady = true;
