// What a screen reader hears of the controls on screen, read from
// Chromium's accessibility tree (what the reader is given, not the markup):
// every control has a role and a name that says what it does, no name is
// or holds the word of an icon (the icon font draws "table_restaurant" as a
// picture, a reader says the word), no icon's word is read out as text,
// and every control a cashier presses takes the keyboard's focus (one
// that is disabled for now is only heard). Neither axe nor HTML_CodeSniffer
// sees these: a `title` passes them though the icon's word wins over it as
// the name. expectAccessible runs it beside them on every screen and
// dialog the walks open.

// The roles of what a person presses, types into or chooses.
const controls = new Set([
  "button",
  "link",
  "checkbox",
  "radio",
  "switch",
  "combobox",
  "textbox",
  "searchbox",
  "spinbutton",
  "slider",
  "menuitem",
  "menuitemcheckbox",
  "menuitemradio",
  "tab",
  "option",
  "listbox",
  "treeitem",
]);
// Of those, the ones that take the focus themselves (an option or a menu's
// item is reached through its list or its menu).
const focused = new Set(["button", "link", "checkbox", "radio", "switch", "combobox", "textbox", "searchbox", "spinbutton", "slider", "tab"]);

// The words the icon font draws as pictures on these pages: the text of
// every element the page sets in the icon font, drawn or not (the icon of
// another state of the same control, hidden for now, counts too).
async function iconWords(page) {
  const words = await page.evaluate(() =>
    [...document.querySelectorAll("body *")]
      .filter((el) => /Material Icons/i.test(getComputedStyle(el).fontFamily))
      .map((el) => el.textContent.trim())
      .filter((w) => /^[a-z0-9_]+$/.test(w)),
  );
  return new Set(words);
}

const property = (node, name) => (node.properties || []).find((p) => p.name === name)?.value?.value;

// `read(nodes, cdp)` over the page's whole accessibility tree as it is now.
async function withTree(page, read) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return await read(nodes, cdp);
  } finally {
    await cdp.detach();
  }
}

// The controls a screen reader is given now, in page order, as
// {role, name}.
export const treeControls = (page) =>
  withTree(page, (nodes) =>
    nodes.filter((n) => !n.ignored && controls.has(String(n.role?.value || ""))).map((n) => ({ role: String(n.role.value), name: String(n.name?.value || "").trim() })),
  );

// The findings on the page as it is now, one line each with the element it
// is drawn from (a finding shared by many elements, the rows of a list,
// once with the count of the others).
export async function treeFindings(page) {
  const icons = await iconWords(page);
  return withTree(page, (nodes, cdp) => findingsOf(nodes, icons, cdp));
}

async function findingsOf(nodes, icons, cdp) {
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const role = (n) => String(n.role?.value || "");
  const insideControl = (n, focusable = false) => {
    for (let p = byId.get(n.parentId); p; p = byId.get(p.parentId)) if (controls.has(role(p)) && !p.ignored && (!focusable || property(p, "focusable"))) return true;
    return false;
  };
  // The texts a control reads out of its own content (what aria-hidden
  // leaves out is not there).
  const ownTexts = (n) => {
    const texts = new Set();
    const walk = (c) => {
      if (!c) return;
      if (!c.ignored && role(c) === "StaticText") texts.add(String(c.name?.value || "").trim());
      for (const id of c.childIds || []) walk(byId.get(id));
    };
    for (const id of n.childIds || []) walk(byId.get(id));
    return texts;
  };
  // The icon word a name is or holds: one of the font's own words
  // ("more_horiz"), or a word like "sync" or "chair" where the control
  // reads it from an icon of its own; "View full sync report" says what it
  // does with a word that only happens to be an icon's too.
  const iconIn = (name, n) => {
    if (icons.has(name)) return name;
    const own = n ? ownTexts(n) : new Set();
    return name.split(/[^A-Za-z0-9_]+/).find((w) => icons.has(w) && (/[_0-9]/.test(w) || own.has(w)));
  };
  const found = new Map();
  const add = (line, n) => found.set(line, [...(found.get(line) || []), n]);
  for (const n of nodes) {
    if (n.ignored) continue;
    const r = role(n);
    const name = String(n.name?.value || "").trim();
    if (r === "StaticText") {
      const icon = iconIn(name);
      if (icon && name === icon && !insideControl(n)) add(`the icon "${icon}" is read out as text`, n);
      continue;
    }
    // A part of a control that takes the focus (the text a searchable
    // select draws its choice in) is heard and reached through it.
    if (!controls.has(r) || insideControl(n, true)) continue;
    const what = `${r} "${name}"`;
    if (!name) add(`a ${r} without a name`, n);
    else if (iconIn(name, n)) add(`${what} is named by its icon "${iconIn(name, n)}"`, n);
    else if (!/[\p{L}\p{N}]/u.test(name)) add(`${what} names nothing it does`, n);
    if (focused.has(r) && !property(n, "focusable") && !property(n, "disabled")) add(`${what} does not take the keyboard's focus`, n);
  }
  return Promise.all([...found].map(async ([line, at]) => `${line}: ${await element(cdp, at[0])}` + (at.length > 1 ? ` and ${at.length - 1} more` : "")));
}

// Where a node of the tree is drawn from, as a short path of its element.
async function element(cdp, node) {
  if (!node.backendDOMNodeId) return "no element";
  try {
    const { node: el } = await cdp.send("DOM.describeNode", { backendNodeId: node.backendDOMNodeId });
    const attrs = {};
    for (let i = 0; i + 1 < (el.attributes || []).length; i += 2) attrs[el.attributes[i]] = el.attributes[i + 1];
    const classes = (attrs.class || "").split(/\s+/).filter(Boolean).slice(0, 3).map((c) => "." + c).join("");
    return el.nodeName.toLowerCase() + (attrs.id ? "#" + attrs.id : "") + classes;
  } catch {
    return "an element no longer in the page";
  }
}
