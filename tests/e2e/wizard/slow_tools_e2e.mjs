// The window stays responsive while the tools' programs are slow: claude and opencode take 3 s to
// print their version, codex never answers. Each fake program (a shell script) also starts a helper
// of its own, so killing only the program itself would leave the helper behind.
//
//   node slow_tools_e2e.mjs <path to lumetra-tool>
//
// Checks: load_settings answers while the version probes run, detect_tools answers after the
// probes' limit with a null version for the hung program, a command name holding a NUL comes back
// whole in its failure text, and no program the window started (nor anything they started) is left
// once the answer is in and once the window has closed.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { alive, installRecordingTool, openWindow, sleep, WAIT_MS, windowEnvironment } from "./window_driver.mjs";

const app = process.argv[2];
if (!app) {
  console.log("usage: node slow_tools_e2e.mjs <path to lumetra-tool>");
  process.exit(2);
}

// The margins are wide on purpose: the machine may be loaded. What they tell apart is an answer in
// a fraction of a second or within the probe limit from one that waits for the probes or forever.
const SETTINGS_LIMIT_MS = 2000;
const DETECT_LIMIT_MS = 20000;

const work = mkdtempSync(path.join(tmpdir(), "lumetra-slow-tools-"));
const home = path.join(work, "home");
const bin = path.join(work, "bin");
const pids = path.join(work, "pids");
mkdirSync(home, { recursive: true });
mkdirSync(bin, { recursive: true });
writeFileSync(pids, "");

// Every process a fake starts writes its pid to the list first.
const fake = (name, versionBody) => installRecordingTool(bin, name, pids, versionBody);
fake("claude", `  sleep 3\n  echo "2.1.0 (Claude Code)"\n  kill $! 2>/dev/null`);
fake("opencode", `  sleep 3\n  echo "0.9.1"\n  kill $! 2>/dev/null`);
fake("codex", `  wait`);

const environment = windowEnvironment({ home, bin });

let failures = 0;
function check(what, actual, expected) {
  const ok = JSON.stringify(actual) === JSON.stringify(expected);
  if (!ok) failures += 1;
  console.log(`${ok ? "ok" : "FAIL"} - ${what}${ok ? "" : `: got ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`}`);
}

const recorded = () => readFileSync(pids, "utf8").split("\n").filter(Boolean).map(Number);
async function leftOver() {
  let running = [];
  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(100)) {
    running = recorded().filter(alive);
    if (running.length === 0) break;
  }
  return running;
}

const driverLog = path.join(work, "driver.log");
let window;
try {
  window = await openWindow({ app, environment, log: driverLog });
} catch (error) {
  console.log(`FAIL - ${error.message}`);
  process.exit(1);
}

try {
  await window.waitForElement("#root *");
  // The page's own detection at start and this one: three probes each, two processes per probe.
  // Once all have started, the page's start-up script has run, so what is timed below is the
  // native side's answer and not the page being busy with its first render.
  await window.run(`window.__detection = { started: performance.now() };
    window.__detection.answer = window.__LUMETRA__.invoke("detect_tools", {}).then(
      (tools) => ({ tools, detectMs: performance.now() - window.__detection.started }),
      (error) => ({ error: String(error) }));
    return true;`);
  let probing = false;
  for (const end = Date.now() + WAIT_MS; !probing && Date.now() < end; await sleep(20)) probing = recorded().length >= 12;
  check("the version probes are running", probing, true);
  // Measured inside the page, so the WebDriver round trips do not count.
  const settled = await window.request("POST", `${window.session}/execute/async`, {
    script: `const done = arguments[0]; const started = performance.now();
      window.__LUMETRA__.invoke("load_settings", {}).then(
        (settings) => done({ settings, settingsMs: performance.now() - started }), (error) => done({ error: String(error) }));`,
    args: [],
  });
  const detected = await window.request("POST", `${window.session}/execute/async`, {
    script: `const done = arguments[0]; window.__detection.answer.then(done);`,
    args: [],
  });
  const timing = { ...settled, ...detected };
  if (!timing || timing.error || timing.settingsMs === undefined) throw new Error(`no answer: ${JSON.stringify(timing)}`);
  console.log(`measured: load_settings ${timing.settingsMs.toFixed(1)} ms while the probes ran; detect_tools ${timing.detectMs.toFixed(0)} ms`);
  check(`load_settings answers within ${SETTINGS_LIMIT_MS} ms while the probes run`, timing.settingsMs < SETTINGS_LIMIT_MS, true);
  check("load_settings answers the default record", timing.settings?.requiresOpenaiAuth, true);
  check(`detect_tools answers within ${DETECT_LIMIT_MS} ms`, timing.detectMs < DETECT_LIMIT_MS, true);
  check(
    "detect_tools reports the slow versions and no version for the hung program",
    (timing.tools ?? []).map((tool) => [tool.id, tool.installed, tool.version, tool.path]),
    [
      ["claude", true, "2.1.0 (Claude Code)", path.join(bin, "claude")],
      ["codex", true, null, path.join(bin, "codex")],
      ["opencode", true, "0.9.1", path.join(bin, "opencode")],
    ],
  );
  check("the probes and their helpers are gone once detect_tools has answered", await leftOver(), []);
  const idle = await window.request("POST", `${window.session}/execute/async`, {
    script: `const done = arguments[0]; const started = performance.now();
      window.__LUMETRA__.invoke("load_settings", {}).then(() => done(performance.now() - started), (error) => done(String(error)));`,
    args: [],
  });
  console.log(`measured: load_settings ${Number(idle).toFixed(1)} ms with nothing else running`);

  const nul = await window.invoke("detect_tools\u0000 and the rest", {});
  check("a name holding a NUL comes back whole in the failure text", nul, { rejected: "Command detect_tools\u0000 and the rest not found" });

  // A detection still running when the window closes ends with it, its programs too.
  const before = recorded().length;
  await window.run(`window.__LUMETRA__.invoke("detect_tools", {}); return true;`);
  let started = false;
  for (const end = Date.now() + WAIT_MS; !started && Date.now() < end; await sleep(50)) started = recorded().length >= before + 6;
  check("a last detection started its probes", started, true);
} catch (error) {
  failures += 1;
  console.log(`FAIL - ${error?.stack ?? error}`);
} finally {
  await window.close();
}
check("nothing the window started is left after it closed", await leftOver(), []);

if (failures !== 0) {
  const lines = readFileSync(driverLog, "utf8").split("\n").filter((line) => !/dbus-daemon|a11y|atspi|SpiRegistry/.test(line));
  console.log(`window output:\n${lines.slice(-40).join("\n")}`);
}
for (const pid of recorded()) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}
rmSync(work, { recursive: true, force: true });
console.log(failures === 0 ? "all checks passed" : `${failures} check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
