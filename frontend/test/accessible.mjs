// Two accessibility engines over what a page shows, for the browser tests to
// run at the moments a screen or a dialog is open: every control says what
// it is, every field and dialog has a name, every text can be read against
// what it is drawn on. axe-core and HTML_CodeSniffer see different things
// (a field named only by its placeholder passes axe), so both run; beside
// them, what the keyboard cannot reach and what Chromium's accessibility
// tree gives a screen reader (accessible_tree.mjs).
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { AxeBuilder } from "@axe-core/playwright";
import { treeFindings } from "./accessible_tree.mjs";

// The WCAG 2.0 A and AA rules, and the one of axe's best practice that every
// dialog have a name; only what axe rates serious or critical fails. The
// results other than violations are cut to one element each.
const audit = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] },
  rules: { "aria-dialog-name": { enabled: true } },
  resultTypes: ["violations"],
};
const failing = new Set(["serious", "critical"]);

// HTML_CodeSniffer's script, put into the page once (evaluated rather than
// added as a script tag, which the pages' Content-Security-Policy refuses).
const sniffer = fs.readFileSync(createRequire(import.meta.url).resolve("html_codesniffer/build/HTMLCS.js"), "utf8");

// HTML_CodeSniffer's WCAG2AA errors on the elements that are drawn (its
// warnings and notices are things for a person to judge), each as its code
// and a short path to the element.
async function snifferErrors(page) {
  if (!(await page.evaluate(() => typeof window.HTMLCS === "object"))) await page.evaluate(sniffer);
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const drawn = (el) => {
          if (!(el instanceof Element) || el === document.documentElement) return true;
          if (!el.getClientRects().length) return false;
          return getComputedStyle(el).visibility !== "hidden";
        };
        const path = (el) => {
          if (!(el instanceof Element)) return "document";
          const parts = [];
          for (let e = el; e && e !== document.body && parts.length < 4; e = e.parentElement) {
            parts.unshift(e.id ? `#${e.id}` : e.tagName.toLowerCase() + (e.classList.length ? "." + [...e.classList].slice(0, 2).join(".") : ""));
            if (e.id) break;
          }
          return parts.join(" > ");
        };
        window.HTMLCS.process(
          "WCAG2AA",
          document,
          () => {
            const errors = window.HTMLCS.getMessages().filter((m) => m.type === window.HTMLCS.ERROR && drawn(m.element));
            resolve(errors.map((m) => `${m.code.replace(/^WCAG2AA\.Principle\d\.Guideline[\d_]+\./, "")}: ${path(m.element)} (${m.msg.slice(0, 160)})`));
          },
          () => reject(new Error("HTML_CodeSniffer did not run")),
          "en",
        );
      }),
  );
}

// The drawn controls that a mouse can press and the keyboard cannot reach,
// which neither engine looks for: an element the pages handle a click or a
// right click on (bound to it, or delegated to it from an ancestor by a
// selector; the libraries' handlers, in a namespace of theirs, stand for
// their own controls), or one drawn with the hand cursor where its parent
// is not, that is no button, link, field or label of a field that takes the
// keyboard, nor has a role and a tab stop, nor holds one. No key makes a
// double click: an element the pages handle one on is found, button or
// not, unless a click handler is bound beside it (on the same element, or
// by the same selector), which is where the pages give the keyboard its way.
async function unreachableControls(page) {
  return page.evaluate(() => {
    const pointer = (el) => el instanceof Element && getComputedStyle(el).cursor === "pointer";
    const focusable = (el) => el && !el.disabled && el.getClientRects().length > 0 && el.tabIndex >= 0;
    const drawn = (el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== "hidden";
    };
    const reachable = (el) => {
      if (el.closest("button, a[href], input, select, textarea, summary")) return true;
      // A role's (or a column head's, sorting its list) tab stop.
      if (el.matches("[role][tabindex], th[tabindex]") && el.tabIndex >= 0) return true;
      // A card or a table's row pressed anywhere holds the button or the
      // box that does the same.
      if ((el.closest("tr") || el).querySelector("button, a[href], input:not([type=hidden]), select, [role=button][tabindex]")) return true;
      // A dialog's backdrop: Escape and the dialog's own buttons close it.
      if (el.matches(".modal-backdrop")) return true;
      const label = el.closest("label");
      return !!label && focusable(label.control);
    };
    // The page as a whole (a click anywhere closing a menu) is no control.
    const whole = new Set([document, document.documentElement, document.body]);
    const clicked = new Set();
    const doubleOnly = new Set();
    const targets = (host, h) => (h.selector ? [...$(host).find(h.selector)] : whole.has(host) ? [] : [host]);
    for (const host of [document, ...document.querySelectorAll("*")]) {
      const events = (typeof $ === "function" && $._data(host, "events")) || {};
      const own = (type) => (events[type] || []).filter((h) => h.namespace === "");
      for (const h of [...own("click"), ...own("contextmenu")]) for (const el of targets(host, h)) clicked.add(el);
      for (const h of own("dblclick")) {
        if (!own("click").some((c) => c.selector === h.selector)) for (const el of targets(host, h)) doubleOnly.add(el);
      }
    }
    const path = (el) => (el.id ? `#${el.id}` : el.tagName.toLowerCase() + [...el.classList].slice(0, 3).map((c) => "." + c).join(""));
    const byClick = [...document.body.querySelectorAll("*")]
      .filter((el) => (clicked.has(el) || (pointer(el) && !pointer(el.parentElement))) && drawn(el))
      .filter((el) => !reachable(el))
      .map((el) => `${path(el)} is pressed by a mouse only`);
    const byDouble = [...doubleOnly].filter(drawn).map((el) => `${path(el)} is double-clicked by a mouse only`);
    return [...byClick, ...byDouble];
  });
}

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
  const found = violations.filter((v) => failing.has(v.impact)).map((v) => `axe ${v.id} (${v.help}): ${v.nodes.map((n) => element(n, v.id)).join(", ")}`);
  found.push(...(await snifferErrors(page)).map((e) => `HTML_CodeSniffer ${e}`));
  found.push(...(await unreachableControls(page)).map((e) => `keyboard: ${e}`));
  found.push(...(await treeFindings(page)).map((e) => `screen reader: ${e}`));
  if (found.length) assert.fail(`${what}: ${found.length} accessibility findings:\n  ${found.join("\n  ")}`);
}
