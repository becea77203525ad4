// axe-core's audit of what a page shows, for the browser tests to run at
// the moments a screen or a dialog is open: every control says what it is,
// every dialog has a name, every text can be read against what it is drawn on.
import assert from "node:assert/strict";
import { AxeBuilder } from "@axe-core/playwright";

// The WCAG 2.0 A and AA rules, and the one of axe's best practice that every
// dialog have a name; only what axe rates serious or critical fails. The
// results other than violations are cut to one element each.
const audit = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] },
  rules: { "aria-dialog-name": { enabled: true } },
  resultTypes: ["violations"],
};
const failing = new Set(["serious", "critical"]);

// Fails, naming `what` was on screen, with each rule broken and the
// elements that break it. A transition still running (a dialog fading in,
// a toast sliding) is waited for first: its colours are not yet the drawn
// ones. Animations that never end (a spinner) are not.
export async function expectAccessible(page, what) {
  await page.waitForFunction(
    () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity),
    null,
    { timeout: 10000 },
  );
  // Legacy mode runs axe in the page itself: the full mode finishes in a new
  // page of the page's context, which a page of browser.newPage() has not.
  const { violations } = await new AxeBuilder({ page }).options(audit).setLegacyMode().analyze();
  // Each element; a contrast's with the colours and ratio axe saw (the other
  // rules' messages only list every way of naming a control).
  const element = (n, rule) => (rule === "color-contrast" ? `${n.target.join(" ")} [${n.any.map((c) => c.message).join("; ")}]` : n.target.join(" "));
  const found = violations.filter((v) => failing.has(v.impact)).map((v) => `${v.id} (${v.help}): ${v.nodes.map((n) => element(n, v.id)).join(", ")}`);
  if (found.length) assert.fail(`${what}: ${found.length} serious or critical accessibility findings:\n  ${found.join("\n  ")}`);
}
