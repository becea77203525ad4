// What the demonstration's back office holds before the counter adds
// anything: two restaurants (a dine-in one with a hall of tables, a
// quick-service one with takeaway counters), one menu for both with
// variants, add-on groups and special instructions, and two offers.
import { restaurant } from "./backoffice.mjs";

// The README prints these.
export const demoUser = "demo";
export const demoPassword = "demo1234";

export const restaurants = {
  dineIn: { ...restaurant, user: demoUser, password: demoPassword, restoType: 1 },
  quick: { ...restaurant, id: 14, name: "Quick Bites", user: demoUser, password: demoPassword, restoType: 2 },
};

// The quick-service floor: counters to take away and parcels, no tables.
export const quickFloor = {
  tables: [
    { id: 1, tab_label: "C1", tab_type: 2, seating: 1, section_id: 1, order_type: 2 },
    { id: 2, tab_label: "C2", tab_type: 2, seating: 1, section_id: 1, order_type: 2 },
    { id: 3, tab_label: "P1", tab_type: 2, seating: 1, section_id: 2, order_type: 2 },
  ],
  tab_sections: [
    { id: 1, section: "Takeaway", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 1 },
    { id: 2, section: "Parcel", order_type: 2, tab_type: 2, pt_id: 0, disp_order: 2 },
  ],
};

// Two offers: a code anyone may use, and one checked against the guest's
// mobile number (once per number).
export const promos = [
  { id: 31, promo_name: "Welcome", promo_code: "WELCOME10", disc_mode: 2, disc_value: 10, max_disc_amt: 50, min_bill_amt: 0,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 1, tnc: ["Once per bill"], status: 1 },
  { id: 32, promo_name: "Regulars", promo_code: "REG20", disc_mode: 1, disc_value: 20, max_disc_amt: 0, min_bill_amt: 50,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 2, tnc: ["Once per mobile number"], status: 1 },
];

// GST of 5 %, half state, half central.
const gst = JSON.stringify([
  { tax_id: 1, tax: "SGST", tax_rate: "2.5" },
  { tax_id: 2, tax: "CGST", tax_rate: "2.5" },
]);

// One item of the compact menu: its twelve "~" fields (id, name, price,
// non-veg, category, kitchen category, menu type, two tax template ids,
// frequently sold, minutes to deliver, not available), its taxes, and what
// it offers: `instructions` (words the cashier picks), `variants` ([id,
// name, price, default]) and add-on `groups` ({id, name, min, max, addons:
// [id, name, price]}), all priced by the default price template.
function item(id, name, price, { category, kitchen, nonVeg = 0, frequent = 0, instructions, variants, groups }) {
  const entry = { x: `${id}~${name}~${price}~${nonVeg}~${category}~${kitchen}~1~0~0~${frequent}~10~0`, y: gst };
  if (instructions) entry.z = JSON.stringify(instructions);
  const prices = { b: String(price) };
  if (variants) {
    entry.v = JSON.stringify(variants.map(([vid, n, p, d]) => ({ id: vid, n, d: d ? 1 : 0, price: String(p) })));
    prices.v = Object.fromEntries(variants.map(([vid, , p]) => [vid, String(p)]));
  }
  if (groups) {
    entry.a = JSON.stringify(groups.map((g) => ({ id: g.id, n: g.name, min: g.min, max: g.max, i: g.addons.map(([aid, n]) => ({ id: aid, n })) })));
    prices.a = Object.fromEntries(groups.flatMap((g) => g.addons.map(([aid, , p]) => [aid, String(p)])));
  }
  entry.p = JSON.stringify({ 0: prices });
  return entry;
}

const drinks = { category: 5, kitchen: 2 };
const mains = { category: 6, kitchen: 1 };

// Kitchen categories 1 (Main Kitchen) and 2 (Bar), as the login sync sends them.
export const menu = [
  {
    cn: "Drinks",
    ic_id: 5,
    items: [
      item(11, "Lime Soda", 40, { ...drinks, instructions: ["Less ice", "No sugar"] }),
      item(12, "Masala Chai", 25, { ...drinks, frequent: 1, instructions: ["Strong", "Less sugar"] }),
      item(13, "Cold Coffee", 90, {
        ...drinks,
        variants: [[131, "Regular", 90, true], [132, "Large", 120]],
        groups: [{ id: 7, name: "Toppings", min: 0, max: 2, addons: [[71, "Ice Cream", 30], [72, "Extra Shot", 20], [73, "Whipped Cream", 15]] }],
      }),
      item(14, "Mineral Water", 20, drinks),
    ],
  },
  {
    cn: "Mains",
    ic_id: 6,
    items: [
      item(21, "Paneer Tikka", 220, {
        ...mains,
        frequent: 1,
        instructions: ["Spicy", "Less Oil", "No Onion"],
        variants: [[211, "Half", 140], [212, "Full", 220, true]],
        groups: [
          { id: 4, name: "Dip", min: 1, max: 1, addons: [[41, "Mint Chutney", 0], [42, "Tamarind", 0]] },
          { id: 5, name: "Extras", min: 0, max: 2, addons: [[51, "Cheese", 30], [52, "Onion Rings", 40], [53, "Butter", 20]] },
        ],
      }),
      item(22, "Veg Thali", 180, {
        ...mains,
        groups: [
          { id: 6, name: "Bread", min: 1, max: 1, addons: [[61, "Roti", 0], [62, "Butter Naan", 15]] },
          { id: 8, name: "Sides", min: 0, max: 2, addons: [[81, "Papad", 10], [82, "Raita", 25], [83, "Gulab Jamun", 30]] },
        ],
      }),
      item(23, "Chicken Biryani", 260, {
        ...mains,
        nonVeg: 1,
        instructions: ["Extra Spicy", "Less Spicy"],
        variants: [[231, "Regular", 260, true], [232, "Family Pack", 520]],
      }),
      item(24, "Masala Dosa", 110, { ...mains, instructions: ["Crispy"] }),
    ],
  },
];
