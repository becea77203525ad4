// The order and billing dialogs of both dashboards: their markup joins the
// shell once, then each screen's module binds its page functions.
const markup = await fetch("views/partials/billing_dialogs.html", { cache: "no-store" }).then((r) => r.text());
const holder = document.createElement("div");
holder.id = "billing-dialogs";
holder.innerHTML = markup; // the page set's own markup
document.body.appendChild(holder);

await import("./order_dialogs.js");
await import("./discounts.js");
await import("./receipt.js");
await import("./invoice_edit.js");
await import("./sales.js");
window.billingScreensReady = true;
