// The application ends the same way whether its window is closed or it gets SIGTERM, SIGINT or
// SIGHUP, while commands are running: a verify against a server that accepts and never answers,
// and a tool detection whose programs take 2 s and each start a helper of their own. Every end
// must exit with status 0 (no crash, no signal death) and leave nothing behind: neither a program
// the commands started, nor its helpers, nor any other process the window had started.
//
//   node end_e2e.mjs <path to lumetra-tool> [closes] [signals]
//
// The signals rotate SIGTERM, SIGINT, SIGHUP, SIGTERM; CI runs a few of each, scripts/window-ends
// runs 50 closes and 50 signals.
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

import { alive, installRecordingTool, sleep, testRun, WAIT_MS, windowEnvironment } from "./window_driver.mjs";

const app = process.argv[2] ? path.resolve(process.argv[2]) : "";
if (!app || !existsSync(app)) {
  console.log("usage: node end_e2e.mjs <lumetra-tool> [closes] [signals]");
  process.exit(2);
}
const closes = Number(process.argv[3] ?? 4);
const signals = Number(process.argv[4] ?? 4);
const SIGNALS = ["SIGTERM", "SIGINT", "SIGHUP", "SIGTERM"];

const test = testRun("lumetra-end-");
const { work, check } = test;
const home = path.join(work, "home");
const bin = path.join(work, "bin");
const pids = path.join(work, "pids");
mkdirSync(home, { recursive: true });
mkdirSync(bin, { recursive: true });
writeFileSync(pids, "");

// Every process a fake starts writes its pid to the list first; each version takes 2 s.
for (const [name, version] of [["claude", "2.1.300 (Claude Code)"], ["codex", "codex-cli 0.60.0"], ["opencode", "0.9.1"]])
  installRecordingTool(bin, name, pids, `  sleep 2\n  echo "${version}"\n  kill $! 2>/dev/null`);

// The application started through a small program that keeps its exit status, which the driver,
// its parent, does not pass on; the status file appears whole (renamed into place), since the
// driver reads it as soon as it exists. In the foreground: a shell starts a background job with SIGINT
// ignored, and the application must get SIGINT as it comes.
const launcher = path.join(work, "launch");
writeFileSync(
  launcher,
  `#!/bin/sh
echo $$ > "$LUMETRA_END_RUN.launcher"
"${app}" "$@"
echo $? > "$LUMETRA_END_RUN.status.part"
mv "$LUMETRA_END_RUN.status.part" "$LUMETRA_END_RUN.status"
`,
);
chmodSync(launcher, 0o755);

// A provider that takes the connection and never says a word.
let connections = 0;
const sockets = new Set();
const silent = createServer((socket) => {
  connections += 1;
  sockets.add(socket);
  socket.on("close", () => sockets.delete(socket));
  socket.on("error", () => undefined);
});
await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
const silentPort = silent.address().port;

function childrenOf(parent) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === parent) found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
const recorded = () => readFileSync(pids, "utf8").split("\n").filter(Boolean).map(Number);
async function leftOver(candidates) {
  let running = [];
  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(100)) {
    running = candidates.filter(alive);
    if (running.length === 0) break;
  }
  return running;
}
async function waitUntil(condition) {
  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(20)) if (condition()) return true;
  return false;
}

// The kernel's record of crashes, where this machine lets it be read; only what it adds during
// this run counts.
const kernelLog = () => {
  const read = spawnSync("dmesg", [], { encoding: "utf8" });
  return read.status === 0 ? read.stdout.split("\n") : null;
};
const kernelBefore = kernelLog();
const appPids = [];
const statuses = {};
let endsWithLeftovers = 0;
let leftTotal = 0;
let notStarted = 0;
const rounds = [...Array(closes).fill("close"), ...Array.from({ length: signals }, (_, i) => SIGNALS[i % SIGNALS.length])];
for (const [index, how] of rounds.entries()) {
  const runFile = path.join(work, `run-${index}`);
  const environment = windowEnvironment({ home, bin, LUMETRA_END_RUN: runFile });
  const window = await test.openWindow({ app: launcher, environment, log: path.join(work, "driver.log") });
  let started = false;
  let appPid = 0;
  try {
    await window.waitForElement("#root *");
    const launcherPid = Number(readFileSync(`${runFile}.launcher`, "utf8").trim());
    appPid = childrenOf(launcherPid)[0] ?? 0;
    if (appPid) appPids.push(appPid);
    const probesBefore = recorded().length;
    const connectionsBefore = connections;
    await window.run(
      `window.__LUMETRA__.invoke("verify_endpoint", { endpoint: arguments[0], apiKey: "sk-silent", locale: "en" }).catch(() => undefined);
       window.__LUMETRA__.invoke("detect_tools", {}).catch(() => undefined);
       return true;`,
      [`http://127.0.0.1:${silentPort}`],
    );
    // Three programs and their three helpers, and the verify's request at the silent server.
    started = await waitUntil(() => recorded().length >= probesBefore + 6 && connections > connectionsBefore);
  } catch (error) {
    console.log(`note: round ${index}: ${error?.message ?? error}`);
  }
  if (!started) notStarted += 1;
  const watched = [...new Set([...recorded(), ...(appPid ? childrenOf(appPid) : [])])];
  if (how === "close") {
    await window.request("DELETE", window.session).catch(() => undefined);
  } else if (appPid) {
    process.kill(appPid, how);
  }
  const ended = await waitUntil(() => existsSync(`${runFile}.status`));
  const status = ended ? readFileSync(`${runFile}.status`, "utf8").trim() : "none";
  statuses[`${how} ${status}`] = (statuses[`${how} ${status}`] ?? 0) + 1;
  const left = await leftOver(watched.concat(appPid ? [appPid] : []));
  if (left.length !== 0) {
    endsWithLeftovers += 1;
    leftTotal += left.length;
    for (const pid of left) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
  }
  await window.close();
  for (const socket of sockets) socket.destroy();
}

console.log(`measured: ${closes} closes and ${signals} signals; exit statuses ${JSON.stringify(statuses)}; ` +
  `${endsWithLeftovers} ends left ${leftTotal} processes behind; ${notStarted} rounds ended before all commands had started`);
// A segfault, general protection fault or trap of the application: its threads carry its name, its
// main thread its process id.
const kernelAfter = kernelLog();
if (kernelBefore && kernelAfter) {
  const seen = new Set(kernelBefore);
  const crashes = kernelAfter
    .filter((line) => !seen.has(line))
    .filter((line) => /segfault|general protection|trap/.test(line))
    .filter((line) => line.includes("lumetra-tool") || appPids.some((pid) => line.includes(`[${pid}]`)));
  console.log(`measured: ${crashes.length} crashes of the application in the kernel log`);
  check("the kernel log holds no crash of the application", crashes, []);
} else {
  console.log("note: the kernel log cannot be read here; the exit statuses stand alone");
}
const clean = Object.entries(statuses).filter(([key]) => key.endsWith(" 0")).reduce((sum, [, count]) => sum + count, 0);
check("every end exits with status 0", clean, rounds.length);
check("no end leaves a process behind", endsWithLeftovers, 0);
check("every round ended while its commands ran", notStarted, 0);
silent.close();
process.exit(test.failures === 0 ? 0 : 1);
