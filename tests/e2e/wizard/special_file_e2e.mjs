// A named pipe in the place of Codex's config.toml, in the real lumetra-tool window: the apply and
// the restore each answer at once with the generic tool-settings text, the pipe stays a pipe, and
// detect_tools and the page keep answering afterwards.
//
//   node special_file_e2e.mjs <lumetra-tool>
//
// Needs a display (window_test.sh special_file_e2e provides one).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installFakeTools, testRun, WAIT_MS, windowEnvironment } from "./window_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const app = path.resolve(process.argv[2] ?? "");
if (!process.argv[2] || !existsSync(app)) {
  console.log("usage: node special_file_e2e.mjs <lumetra-tool>");
  process.exit(2);
}


const GENERIC = "Could not update the tool settings. Check the existing configuration and try again.";
const test = testRun("lumetra-special-");
const { work, children, check } = test;
const home = path.join(work, "home");
const bin = path.join(home, ".local", "bin");
installFakeTools(bin);
mkdirSync(path.join(home, ".codex"), { recursive: true });
const pipe = path.join(home, ".codex", "config.toml");
if (spawnSync("mkfifo", [pipe]).status !== 0) {
  console.log("FAIL - could not make the named pipe");
  process.exit(1);
}


const apiKey = "sk-lm-e2e-pipe";
const provider = spawn(process.execPath, [path.join(here, "provider_server.mjs"), apiKey], { stdio: ["ignore", "pipe", "inherit"] });
children.push(provider);
const providerPort = await new Promise((resolve) => provider.stdout.once("data", (data) => resolve(Number(String(data).trim()))));

const environment = windowEnvironment({ home, bin, FAKE_TOOL_LOG: path.join(work, "tool-calls.log") });

const driverLog = path.join(work, "driver.log");
const window = await test.openWindow({ app, environment, log: driverLog });
const { run, waitForElement, invoke, close } = window;
const isPipe = () => lstatSync(pipe).isFIFO();

try {
  await waitForElement(".tool-grid .tool-card .badge-ok");
  const input = {
    tool: "codex",
    endpoint: `http://127.0.0.1:${providerPort}`,
    apiKey,
    model: "gpt-5",
    requiresOpenaiAuth: false,
    modelIds: [],
  };
  // Each call answers within the shared limit; one that hung would fail the run here.
  const applied = await invoke("apply_setup", { input, locale: "en" });
  check("the apply fails with the generic tool-settings text", applied, { rejected: GENERIC });
  check("the pipe is still a pipe after the apply", isPipe(), true);

  const restored = await invoke("restore_setup", { tool: "codex", locale: "en" });
  check("the restore fails with the generic tool-settings text", restored, { rejected: GENERIC });
  check("the pipe is still a pipe after the restore", isPipe(), true);

  const detected = await invoke("detect_tools", {});
  check("detect_tools answers", (detected.resolved ?? []).map((tool) => [tool.id, tool.installed]), [
    ["claude", true],
    ["codex", true],
    ["opencode", true],
  ]);
  check("the page still answers", await run("return document.readyState;"), "complete");
  check("the saved key was not touched", await invoke("load_saved_key", {}), { resolved: null });
  check("nothing but the pipe is in the Codex folder", spawnSync("ls", ["-A", path.join(home, ".codex")]).stdout.toString(), "config.toml\n");
} catch (error) {
  test.failures += 1;
  console.log(`FAIL - ${error.message}`);
}
await close();
if (test.failures > 0) {
  console.log(`${test.failures} check(s) failed (limit ${WAIT_MS / 1000} s); the window's log:`);
  try {
    console.log(spawnSync("tail", ["-n", "40", driverLog]).stdout.toString());
  } catch {
    // no log
  }
}
process.exit(test.failures > 0 ? 1 : 0);
