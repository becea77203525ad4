// The demonstration: the stand-in back office on loopback, seeded with one
// restaurant (seed.mjs), a private print server whose queues write every
// job into prints/, and the program pointed at both, so that a newcomer can
// log in, take an order, print and bill it and see it uploaded on one
// machine. Nothing leaves the machine: the API and web addresses and the
// connectivity probe all go to the back office on 127.0.0.1, and the print
// server listens on a socket of its own, beside (never instead of) the
// system's.
//
//   node demo.mjs [--quick] PROGRAM [PROGRAM ARGUMENTS...]
//
// Without --quick the restaurant is a dine-in one with a hall of tables;
// with it, a quick-service one with takeaway counters. Run in the demo's own
// working directory (scripts/run.sh --demo uses run/demo/, --demo=quick
// run/demo-quick/): its pos.ini gets the back office's address and a free
// port for the LAN server (other lines are kept), backoffice.json keeps what
// the back office holds across restarts (never a password, token or PIN),
// prints/ gets the printed jobs, downloads/ the bills' PDFs, and data/ and
// logs/ are the program's own. Ends when the program ends; SIGINT and
// SIGTERM are passed on to the program, whose normal shutdown then runs.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { seededCustomerOrders, startBackOffice, todayPanel } from "./backoffice.mjs";
import { cupsInstalled, startPrivateCups } from "./cups.mjs";
import { printsInto } from "./prints.mjs";
import { demoPassword, demoUser, menu, promos, quickFloor, restaurants } from "./seed.mjs";

const args = process.argv.slice(2);
const quick = args[0] === "--quick";
const [program, ...programArgs] = quick ? args.slice(1) : args;
if (!program) {
  console.error("usage: node demo.mjs [--quick] PROGRAM [PROGRAM ARGUMENTS...]");
  process.exit(2);
}

const here = process.cwd();
const seeded = { ...(quick ? restaurants.quick : restaurants.dineIn), token: randomBytes(16).toString("hex") };
let office;
try {
  office = await startBackOffice(seeded, {
    promos,
    // Guests' online orders wait for the counter: the dashboard's poll
    // announces them, the customer orders dialog lists them.
    customerOrders: seededCustomerOrders().filter((o) => !quick || Number(o.order_type) === 2),
    stateFile: path.join(here, "backoffice.json"),
    onUpload: (inv) =>
      console.log(
        `Demo back office: invoice ${inv.invNo} (table ${inv.table}, ${inv.amount.toFixed(2)}) uploaded, id ${inv.id}`,
      ),
  });
} catch (e) {
  console.error(`Demo back office: ${e.message}`);
  process.exit(1);
}
office.route("POST /api/v2/get_oms_menu_pos", () => [200, { status: 1, data: menu }]);
if (quick) office.route("POST /api/v2/get_pos_tables_new", () => [200, { status: 1, data: quickFloor }]);
// The dashboard's Today panel counts what the counter uploaded this
// business day.
office.route("POST /api/v2/get_dsbd_right_pan_data", () => [200, { status: 1, data: todayPanel(office.dayUploads()) }]);

// Whether a TCP port can be taken on every address now, as the LAN server
// takes it.
const portFree = (port) =>
  new Promise((resolve) => {
    const s = net.createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "0.0.0.0", () => s.close(() => resolve(true)));
  });
async function freePort() {
  const s = net.createServer();
  await new Promise((done) => s.listen(0, "0.0.0.0", done));
  const { port } = s.address();
  await new Promise((done) => s.close(done));
  return port;
}

// pos.ini: the back office's address replaces any earlier one. The LAN
// server keeps its port from an earlier start while that port is free (a
// paired waiter's phone knows it), else gets a free one; never the port a
// real installation on this computer takes by default.
const ini = "pos.ini";
const lines = fs.existsSync(ini) ? fs.readFileSync(ini, "utf8").split("\n").filter((l) => l.trim() !== "") : [];
const kept = lines.filter((l) => !/^\s*(ep|ls|Port)\s*=/.test(l));
const earlier = Number((lines.find((l) => /^\s*Port\s*=/.test(l)) || "").split("=")[1]);
const installedPort = 50510;
const keepEarlier = Number.isInteger(earlier) && earlier >= 1024 && earlier <= 65535 && earlier !== installedPort && (await portFree(earlier));
const port = keepEarlier ? earlier : await freePort();
fs.writeFileSync(ini, [`ep=${office.base}/api/v2/`, `ls=${office.base}`, `Port=${port}`, ...kept].join("\n") + "\n");

// Printing: two raw queues of a private print server, the kitchen's and
// the bills', each job a file in prints/. The print server lists its queues
// by name, and Print Management gives a new KOT printer profile the first
// printer listed: the kitchen's name sorts first, so that is the one it
// offers, while the bill printer starts unchosen until the cashier picks it.
const prints = path.join(here, "prints");
const [kitchenQueue, billQueue] = ["Demo-1-Kitchen", "Demo-2-Bills"];
let cups = null;
if (cupsInstalled()) {
  try {
    cups = await startPrivateCups();
    for (const queue of [kitchenQueue, billQueue]) {
      await cups.addRawQueue(queue, { onJob: printsInto(prints, queue, (file) => console.log(`Demo printer ${queue}: ${path.relative(here, file)}`)) });
    }
    console.log(`Demo printers: "${kitchenQueue}" (KOTs) and "${billQueue}" (bills) print into ${prints}/; in Print Management the KOT printer is ${kitchenQueue}, switch Invoice Print on and choose ${billQueue}.`);
  } catch (e) {
    console.error(`Demo printers: the private print server did not start, so nothing can print (${e.message.split("\n")[0]})`);
    await cups?.close();
    cups = null;
  }
} else {
  console.log("Demo printers: none (cupsd is not installed: scripts/setup.sh installs it); printing needs a print queue.");
}

console.log(`Demo back office: ${office.base} (restaurant "${seeded.name}", ${quick ? "quick service" : "dine-in"})`);
console.log(`Log in with user name "${demoUser}" and password "${demoPassword}".`);

// The bills' PDFs ("Download PDF") go to a folder of the demo's own, which
// the program makes when it writes the first, instead of the user's
// Downloads.
const downloads = path.join(here, "downloads");

const child = spawn(program, programArgs, {
  stdio: "inherit",
  env: {
    ...process.env,
    QD_PROBE_URLS: `${office.base}/probe`,
    // The demo's keys, device id and downloads stay in its own folder.
    XDG_CONFIG_HOME: path.join(here, "config"),
    XDG_DATA_HOME: path.join(here, "share"),
    XDG_DOWNLOAD_DIR: downloads,
    ...(cups ? cups.env : {}),
  },
});
for (const sig of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(sig, () => child.kill(sig));
child.on("exit", async (code, signal) => {
  await office.close();
  await cups?.close();
  process.exit(code ?? 128 + os.constants.signals[signal]);
});
