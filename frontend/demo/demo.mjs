// The demonstration: the stand-in back office on loopback, seeded with one
// restaurant, and the program pointed at it, so that a newcomer can log in,
// take an order, bill it and see it uploaded on one machine. Nothing leaves
// the machine: the API and web addresses and the connectivity probe all go
// to the back office on 127.0.0.1.
//
//   node demo.mjs PROGRAM [PROGRAM ARGUMENTS...]
//
// Run in the demo's own working directory (scripts/run.sh --demo uses
// run/demo/): its pos.ini gets the back office's address (other lines are
// kept), its data/ and logs/ are the demo's own. Ends when the program ends;
// SIGINT and SIGTERM are passed on to the program, whose normal shutdown then
// runs.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { restaurant, seededCustomerOrders, startBackOffice } from "./backoffice.mjs";

// The README prints these.
const demoUser = "demo";
const demoPassword = "demo1234";

const [program, ...programArgs] = process.argv.slice(2);
if (!program) {
  console.error("usage: node demo.mjs PROGRAM [PROGRAM ARGUMENTS...]");
  process.exit(2);
}

const seeded = { ...restaurant, user: demoUser, password: demoPassword, token: randomBytes(16).toString("hex") };
// Two offers: a code anyone may use, and one checked against the guest's
// mobile number (once per number).
const promos = [
  { id: 31, promo_name: "Welcome", promo_code: "WELCOME10", disc_mode: 2, disc_value: 10, max_disc_amt: 50, min_bill_amt: 0,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 1, tnc: ["Once per bill"], status: 1 },
  { id: 32, promo_name: "Regulars", promo_code: "REG20", disc_mode: 1, disc_value: 20, max_disc_amt: 0, min_bill_amt: 50,
    valid_from: "2020-01-01", valid_to: "", excl_days: "", promo_type: 2, tnc: ["Once per mobile number"], status: 1 },
];
const office = await startBackOffice(seeded, {
  promos,
  // Two guests' online orders wait for the counter: the dashboard's poll
  // announces them, the customer orders dialog lists them.
  customerOrders: seededCustomerOrders(),
  onUpload: (inv) =>
    console.log(
      `Demo back office: invoice ${inv.invNo} (table ${inv.table}, ${inv.amount.toFixed(2)}) uploaded, id ${inv.id}`,
    ),
});

// The dashboard's Today panel counts what the counter uploaded.
office.route("POST /api/v2/get_dsbd_right_pan_data", () => {
  const total = office.uploads.reduce((sum, inv) => sum + inv.amount, 0).toFixed(2);
  return [200, { status: 1, data: { stats: { noi: office.uploads.length, ts: total, tc: total, tpc: "0.00" }, rcpt: [] } }];
});

// pos.ini: the back office's address replaces any earlier one.
const ini = "pos.ini";
const kept = fs.existsSync(ini)
  ? fs.readFileSync(ini, "utf8").split("\n").filter((l) => l.trim() !== "" && !/^\s*(ep|ls)\s*=/.test(l))
  : [];
fs.writeFileSync(ini, [`ep=${office.base}/api/v2/`, `ls=${office.base}`, ...kept].join("\n") + "\n");

console.log(`Demo back office: ${office.base} (restaurant "${seeded.name}")`);
console.log(`Log in with user name "${demoUser}" and password "${demoPassword}".`);

const here = process.cwd();
const child = spawn(program, programArgs, {
  stdio: "inherit",
  env: {
    ...process.env,
    QD_PROBE_URLS: `${office.base}/probe`,
    // The demo's keys and device id stay in its own folder.
    XDG_CONFIG_HOME: path.join(here, "config"),
    XDG_DATA_HOME: path.join(here, "share"),
  },
});
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => child.kill(sig));
child.on("exit", async (code, signal) => {
  await office.close();
  process.exit(code ?? 128 + os.constants.signals[signal]);
});
