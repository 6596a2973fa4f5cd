// The memory curve of the real window: lumetra-tool started through WebKitWebDriver, each tool
// applied 50 times in a row through the page's bridge, as the page applies it (Claude Code's curve
// reaches its plateau only after about 40), against a local provider listing 5000 chat models;
// prints lumetra-tool's own VmRSS after every apply.
//
//   bench/window_memory.sh <path to lumetra-tool> [applies, default 50] [models, default 5000]
//
// Run it through bench/window_memory.sh, which provides the display and a private keyring.
// LUMETRA_BENCH_ARENAS=N hands the window MALLOC_ARENA_MAX=N.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { openWindow } from "../tests/e2e/wizard/window_driver.mjs";

const [app, appliesText = "50", modelsText = "5000"] = process.argv.slice(2);
if (!app) {
  console.error("usage: window_memory.mjs <path to lumetra-tool> [applies] [models]");
  process.exit(2);
}
const applies = Number(appliesText);
const count = Number(modelsText);
const appPath = path.resolve(app);

const ids = Array.from({ length: count }, (_, index) => `provider/model-${String(index).padStart(4, "0")}`);
const list = JSON.stringify({ object: "list", data: ids.map((id) => ({ id, object: "model", owned_by: "lumetra" })) });
const info = JSON.stringify({
  data: ids.map((id, index) => ({
    model_name: id,
    model_info: { mode: "chat", supports_reasoning: index % 2 === 1, max_input_tokens: 128000 + index },
  })),
});
const server = createServer((request, response) => {
  const { pathname } = new URL(request.url, "http://127.0.0.1");
  const body = pathname === "/v1/models" ? list : pathname === "/v1/model/info" ? info : null;
  response.writeHead(body ? 200 : 404, { "content-type": "application/json" });
  response.end(body ?? "{}");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const endpoint = `http://127.0.0.1:${server.address().port}`;

const home = mkdtempSync(path.join(tmpdir(), "lumetra-window-memory-"));
const bin = path.join(home, "bin");
mkdirSync(bin);
const program = (name, body) => {
  writeFileSync(path.join(bin, name), `#!/bin/sh\n${body}\n`);
  chmodSync(path.join(bin, name), 0o755);
};
program("claude", "echo '2.1.300 (Claude Code)'");
program("codex", `echo '{"models":[]}'`);
const environment = { ...process.env, HOME: home, PATH: `${bin}:/usr/bin:/bin`, LANG: "en_US.UTF-8" };
for (const name of ["CODEX_HOME", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "MALLOC_ARENA_MAX"])
  delete environment[name];
// The figures without lumetra-tool's own allocator setting: MALLOC_ARENA_MAX=64 is glibc's default
// here (eight per core), and an explicit value wins over the application's.
if (process.env.LUMETRA_BENCH_ARENAS) environment.MALLOC_ARENA_MAX = process.env.LUMETRA_BENCH_ARENAS;

// The window this benchmark's own driver started: the driver's child running the program. Looking
// the program up by its path alone would find any other copy of it running on the machine.
function parentOf(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ").at(-1).split(" ")[1]);
  } catch {
    return null; // gone
  }
}
function appPid(driverPid) {
  const children = readdirSync("/proc").filter((entry) => /^\d+$/.test(entry) && parentOf(entry) === driverPid);
  const found = children.filter((entry) => {
    try {
      return readlinkSync(`/proc/${entry}/exe`) === appPath;
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`the driver (pid ${driverPid}) runs ${found.length} copies of ${appPath}`);
  return Number(found[0]);
}
const rssMiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

const window = await openWindow({ app: appPath, environment, log: path.join(home, "driver.log") });
let failed = false;
try {
  const pid = appPid(window.driver.pid);
  await window.waitForElement("#root .app");
  console.log(`${applies} applies per tool, ${count} models, lumetra-tool VmRSS MiB at rest ${rssMiB(pid).toFixed(1)}`);
  for (const tool of ["opencode", "codex", "claude"]) {
    const curve = [];
    const times = [];
    for (let round = 0; round < applies; round += 1) {
      const input = { tool, endpoint, apiKey: `sk-${round % 2}`, model: ids[round % 7], requiresOpenaiAuth: false };
      if (tool === "codex") input.modelIds = ids;
      const started = Date.now();
      const answer = await window.invoke("apply_setup", { input, locale: "en" });
      times.push(Date.now() - started);
      if (!answer || "rejected" in answer) throw new Error(`${tool} apply ${round + 1}: ${JSON.stringify(answer)}`);
      curve.push(rssMiB(pid));
    }
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`${tool.padEnd(9)} ${curve.map((value) => value.toFixed(0)).join(" ")}`);
    console.log(
      `${tool.padEnd(9)} first ${curve[0].toFixed(1)}  last ${curve.at(-1).toFixed(1)}  last/first ${(curve.at(-1) / curve[0]).toFixed(2)}  ` +
        `apply ms median ${sorted[Math.floor(sorted.length / 2)]} (min ${sorted[0]}, max ${sorted.at(-1)})`,
    );
  }
} catch (error) {
  console.error(String(error));
  failed = true;
} finally {
  await window.close();
  server.close();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
