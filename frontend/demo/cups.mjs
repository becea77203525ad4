// A private CUPS server of our own, and raw TCP "printers" behind its
// queues: the browser tests read back what the program printed, and the
// demonstration writes each job to a file.
//
// `startPrivateCups()` runs its own cupsd in the foreground with its
// ServerRoot, spool, cache, state, logs and listening socket under a fresh
// folder in /tmp; it listens on that socket only, never on the network, and
// never touches the system's own print server or its queues. The program
// reaches it through `env` (CUPS_SERVER). `addRawQueue(name)` adds an
// enabled raw queue whose device is socket://127.0.0.1:PORT of a job sink of
// its own, so a caller gets the exact bytes of every job the queue printed.
// `close()` stops cupsd, the sinks, and removes the folder.
import { spawn, execFile } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

const sbin = ["/usr/sbin", "/sbin", "/usr/bin", "/bin"];

function program(name) {
  for (const dir of [...(process.env.PATH || "").split(":"), ...sbin]) {
    const p = path.join(dir || ".", name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {}
  }
  throw new Error(`program not found: ${name} (install the CUPS packages: scripts/setup.sh)`);
}

const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");

// Whether a cupsd can be started here.
export function cupsInstalled() {
  try {
    program("cupsd");
    program("lpadmin");
    return true;
  } catch {
    return false;
  }
}

// What one job sink takes: a job of at most `jobBytes`, sent within
// `jobMs` of its connection (a bigger or slower one is dropped, its
// connection closed, and said on the console); it keeps the last `jobs`.
const sinkLimits = { jobBytes: 32 * 1024 * 1024, jobMs: 60000, jobs: 200 };

// A listener on 127.0.0.1 that takes each connection, read to its end, as
// one job: handed to `onJob(bytes)` when given, else kept in `jobs` (the
// most recent, oldest first) and counted in `received`.
export async function startJobSink(onJob, limits = {}) {
  const bounds = { ...sinkLimits, ...limits };
  const jobs = [];
  let received = 0;
  const waiters = new Set();
  const server = net.createServer((socket) => {
    const chunks = [];
    let size = 0;
    const drop = (why) => {
      clearTimeout(timer);
      console.error(`Print job sink 127.0.0.1:${server.address().port}: a job dropped (${why})`);
      socket.destroy();
    };
    const timer = setTimeout(() => drop(`not sent within ${bounds.jobMs / 1000} s`), bounds.jobMs);
    socket.on("data", (c) => {
      size += c.length;
      if (size > bounds.jobBytes) drop(`more than ${bounds.jobBytes} bytes`);
      else chunks.push(c);
    });
    socket.on("end", () => {
      clearTimeout(timer);
      const job = Buffer.concat(chunks);
      if (onJob) {
        onJob(job);
        return;
      }
      jobs.push(job);
      if (jobs.length > bounds.jobs) jobs.shift();
      received++;
      for (const w of waiters) w();
    });
    socket.on("error", () => clearTimeout(timer));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return {
    port: server.address().port,
    jobs,
    received: () => received,
    // Resolves with the jobs kept once at least `count` have arrived;
    // rejects after `ms`.
    waitForJobs(count, ms = 30000) {
      if (received >= count) return Promise.resolve(jobs);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`${received} of ${count} print jobs arrived`));
        }, ms);
        const check = () => {
          if (received < count) return;
          clearTimeout(timer);
          waiters.delete(check);
          resolve(jobs);
        };
        waiters.add(check);
      });
    },
    close: () => new Promise((done) => server.close(done)),
  };
}

export async function startPrivateCups() {
  // A short path: the socket's must fit a socket address, and the folder
  // must be reachable by the lp user that runs the backends.
  const dir = fs.mkdtempSync("/tmp/qd-cups-");
  fs.chmodSync(dir, 0o755);
  const socket = path.join(dir, "cups.sock");
  for (const sub of ["etc", "spool/tmp", "cache", "state", "log"]) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  fs.writeFileSync(
    path.join(dir, "etc/cupsd.conf"),
    `Listen ${socket}\nLogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType None\n` +
      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n" +
      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n",
  );
  // cupsd refuses to run its backends as root.
  const owner = process.getuid() === 0 ? "User lp\nGroup lp\nSystemGroup root\n" : "";
  fs.writeFileSync(
    path.join(dir, "etc/cups-files.conf"),
    owner +
      `ServerRoot ${dir}/etc\nRequestRoot ${dir}/spool\nTempDir ${dir}/spool/tmp\nCacheDir ${dir}/cache\n` +
      `StateDir ${dir}/state\nErrorLog ${dir}/log/error_log\nAccessLog ${dir}/log/access_log\n` +
      `PageLog ${dir}/log/page_log\nPrintcap ${dir}/state/printcap\nFileDevice No\n`,
  );
  const env = { CUPS_SERVER: socket };
  const errorLog = () => read(path.join(dir, "log/error_log")) + read(path.join(dir, "log/cupsd.out"));
  const out = fs.openSync(path.join(dir, "log/cupsd.out"), "w");
  const cupsd = spawn(program("cupsd"), ["-f", "-c", path.join(dir, "etc/cupsd.conf"), "-s", path.join(dir, "etc/cups-files.conf")], {
    stdio: ["ignore", out, out],
  });
  fs.closeSync(out);
  const exited = new Promise((resolve) => cupsd.on("exit", resolve));
  // A test process that ends without closing leaves no cupsd behind.
  const orphaned = () => cupsd.kill("SIGKILL");
  process.once("exit", orphaned);
  const sinks = [];

  async function close() {
    process.removeListener("exit", orphaned);
    if (cupsd.exitCode === null && cupsd.signalCode === null) {
      cupsd.kill("SIGTERM");
      const timer = setTimeout(() => cupsd.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(timer);
    }
    await Promise.all(sinks.map((s) => s.close()));
    fs.rmSync(dir, { recursive: true, force: true });
  }

  // Runs a CUPS tool against this server; rejects with its output.
  const tool = (name, args) =>
    new Promise((resolve, reject) =>
      execFile(program(name), args, { env: { ...process.env, ...env }, timeout: 30000 }, (err, stdout, stderr) =>
        err ? reject(new Error(`${name} ${args.join(" ")}: ${stderr || err.message}\n${errorLog()}`)) : resolve(stdout),
      ),
    );

  try {
    const end = Date.now() + 15000;
    for (;;) {
      if (cupsd.exitCode !== null) throw new Error("cupsd exited at start:\n" + errorLog());
      const up = await new Promise((resolve) => {
        const c = net.connect(socket, () => {
          c.end();
          resolve(true);
        });
        c.on("error", () => resolve(false));
      });
      if (up) break;
      if (Date.now() > end) throw new Error("cupsd did not start listening:\n" + errorLog());
      await new Promise((r) => setTimeout(r, 20));
    }
  } catch (e) {
    await close();
    throw e;
  }

  return {
    env,
    errorLog,
    // An enabled raw queue printing to a new job sink, which it answers;
    // `onJob(bytes)` takes each job instead of the sink's list.
    async addRawQueue(name, { onJob } = {}) {
      const sink = await startJobSink(onJob);
      sinks.push(sink);
      const uri = `socket://127.0.0.1:${sink.port}`;
      // "-m raw" is deprecated; should a CUPS release refuse it, a queue
      // without a model is raw as well.
      await tool("lpadmin", ["-p", name, "-E", "-v", uri, "-m", "raw"]).catch(() => tool("lpadmin", ["-p", name, "-E", "-v", uri]));
      return sink;
    },
    close,
  };
}
