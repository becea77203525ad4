// The real window under Xvfb: it starts, its page calls App through the
// native message handler, and SIGTERM ends it through the normal shutdown.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import { test } from "node:test";
import { logLines, start, startStandIn, until, workDir } from "./program.mjs";

const hasXvfb = spawnSync("sh", ["-c", "command -v Xvfb"]).status === 0;

// Starts Xvfb on a free display and resolves with its number.
function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (c) => {
      out += c;
      if (out.includes("\n")) resolve(":" + out.trim());
    });
    xvfb.on("exit", () => reject(new Error("Xvfb ended")));
  });
  return { xvfb, display };
}

test("the window shows the pages and answers them natively", { skip: !hasXvfb && "no Xvfb" }, async () => {
  const office = await startStandIn();
  const dir = workDir(office.base);
  const { xvfb, display } = startXvfb();
  let program;
  try {
    program = start([], dir, { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" });
    await until("the page's log line", () => logLines(dir).includes("DEBUG: page ready: version 2.0.0.0 over native"), 60000);

    // A second launch opens no window: it asks the first to come forward.
    const second = start([], dir, { DISPLAY: await display, NO_AT_BRIDGE: "1", GDK_BACKEND: "x11" });
    assert.equal(await second.exited, 0);
    await until("the raise", () =>
      logLines(dir).includes("User tried to open a second instance. Bringing existing window to front."),
    );
    program.child.kill("SIGTERM");
    assert.equal(await program.exited, 0, program.stderr());
    const lines = logLines(dir);
    const down = lines.indexOf("Application is shutting down, database connection closed.");
    assert.ok(down > 0);
    assert.ok(lines.indexOf("Event 'appShutdown' emitted with message: Application is shutting down") > down);
  } finally {
    if (program && program.child.exitCode === null) program.child.kill("SIGKILL");
    xvfb.kill();
    await office.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
