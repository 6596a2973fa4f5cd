// Drives the setup wizard, the MCP flow and the restore dialog in the real lumetra-tool window
// through WebKitWebDriver, against the real native side: a provider on 127.0.0.1, fake claude,
// codex and opencode programs in a temporary home, and a fake Codex process for the
// running-process dialog. Checks what the page shows and what lands on disk.
//
//   node wizard_e2e.mjs <lumetra-tool> [screenshot folder]
//
// Needs a display (window_test.sh wizard_e2e provides one and a private Secret Service).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installFakeTools, testRun, sleep, WAIT_MS, windowEnvironment, windowSizes } from "./window_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const app = path.resolve(process.argv[2] ?? "");
const shots = process.argv[3] ? path.resolve(process.argv[3]) : null;
if (!process.argv[2] || !existsSync(app)) {
  console.log("usage: node wizard_e2e.mjs <lumetra-tool> [screenshot folder]");
  process.exit(2);
}
if (shots) mkdirSync(shots, { recursive: true });

const test = testRun("lumetra-wizard-");
const { work, children, check } = test;
const home = path.join(work, "home");
const bin = path.join(home, ".local", "bin");
const toolLog = path.join(work, "tool-calls.log");
installFakeTools(bin);


const apiKey = "sk-lm-e2e-7f3a9c21";
// The tools the setup is applied to, and then restored, in these orders.
const appliedTools = ["claude", "codex", "opencode"];
// The steps of the provider flow are photographed on this tool's run.
const shotTool = appliedTools.includes("codex") ? "codex" : appliedTools[0];
const restoredTools = [
  ["codex", "Codex"],
  ["claude", "Claude Code"],
  ["opencode", "OpenCode"],
];
const provider = spawn(process.execPath, [path.join(here, "provider_server.mjs"), apiKey], { stdio: ["ignore", "pipe", "inherit"] });
children.push(provider);
const providerPort = await new Promise((resolve) => provider.stdout.once("data", (data) => resolve(Number(String(data).trim()))));
const endpoint = `http://127.0.0.1:${providerPort}`;

// The window's environment: the temporary home, the fake programs first on PATH, no proxies.
const environment = windowEnvironment({ home, bin, FAKE_TOOL_LOG: toolLog });

// The window's standard error (the native side's diagnostic lines) goes to a log shown on failure.
const driverLog = path.join(work, "driver.log");
const window = await test.openWindow({ app, environment, log: driverLog });
const { request, session: s, run, text, texts, waitFor, waitForElement, click, type, invoke, atEverySize } = window;
const heading = () => text(".panel-head h1");
const nextButton = ".content .actions .btn-primary";

// Keys through the window, as a keyboard user presses them.
const KEY = { tab: "\uE004", shift: "\uE008", escape: "\uE00C", left: "\uE012", up: "\uE013", right: "\uE014", down: "\uE015" };
async function press(...keys) {
  for (const key of keys) {
    const chord = Array.isArray(key) ? key : [key];
    const actions = [...chord.map((value) => ({ type: "keyDown", value })), ...chord.toReversed().map((value) => ({ type: "keyUp", value }))];
    await request("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  }
  await request("DELETE", `${s}/actions`);
}
// What has the focus, in a form a check can compare: the element's tool or client, id, or classes.
const focused = () =>
  run(`const e = document.activeElement;
    if (!e || e === document.body) return "body";
    if (e.tagName === "DIALOG") return "the dialog itself";
    return e.dataset.tool ?? e.dataset.client ?? (e.id || e.className);`);

const sizes = windowSizes;
// The select must look like the text inputs: the same box height, border and corners.
const fieldLook = `const look = (e) => { const c = getComputedStyle(e);
  return [e.getBoundingClientRect().height, c.borderTopWidth, c.borderTopStyle, c.borderTopColor, c.borderTopLeftRadius, c.borderBottomRightRadius, c.paddingLeft]; };
  return [look(document.querySelector(arguments[0])), look(document.querySelector("#endpoint-input")), getComputedStyle(document.querySelector(arguments[0])).appearance];`;
// Whether an element lies wholly inside what the window shows of the card's scrolling body, and
// is what a click at its centre would reach.
const inView = `const e = document.querySelector(arguments[0]);
  if (!e) return "missing";
  const r = e.getBoundingClientRect();
  const c = document.querySelector(".content").getBoundingClientRect();
  const inside = r.top >= Math.max(0, c.top) && r.bottom <= Math.min(innerHeight, c.bottom) && r.left >= Math.max(0, c.left) && r.right <= Math.min(innerWidth, c.right);
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return inside && (hit === e || e.contains(hit)) ? "visible" : JSON.stringify({ top: r.top, bottom: r.bottom, content: [c.top, c.bottom], view: innerHeight });`;
// The buttons of a dialog's row: how many, the most lines any label takes, and the spread of their
// heights. The row wraps where they do not fit, so every label stays on one line.
const rowLook = `const buttons = [...document.querySelectorAll(arguments[0])];
  const lines = buttons.map((b) => { const r = document.createRange(); r.selectNodeContents(b); return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; });
  const heights = buttons.map((b) => Math.round(b.getBoundingClientRect().height));
  return [buttons.length, Math.max(...lines), Math.max(...heights) - Math.min(...heights)];`;

// Each screenshot is taken in both languages: the footer's switch changes only the texts.
async function screenshot(name) {
  if (!shots) return;
  for (const [index, language] of [
    [0, "ko"],
    [1, "en"],
  ]) {
    await run("document.querySelectorAll('.language-switch button')[arguments[0]].click(); document.activeElement?.blur?.();", [index]);
    await waitFor(`${language} page`, "return document.documentElement.lang === arguments[0];", [language]);
    await sleep(150);
    const png = await request("GET", `${s}/screenshot`);
    writeFileSync(path.join(shots, `window-${name}-${language}.png`), Buffer.from(png, "base64"));
  }
}

// One screenshot as the window shows it now.
async function shoot(name) {
  if (!shots) return;
  await run("document.activeElement?.blur?.();");
  await sleep(150);
  writeFileSync(path.join(shots, `window-${name}.png`), Buffer.from(await request("GET", `${s}/screenshot`), "base64"));
}

const readJson = (file) => JSON.parse(readFileSync(path.join(home, file), "utf8"));
const readText = (file) => readFileSync(path.join(home, file), "utf8");
const mode = (file) => (statSync(path.join(home, file)).mode & 0o777).toString(8);
try {
  // The page starts in English whatever the machine's language.
  await waitForElement(".tool-grid .tool-card .badge-ok");
  await run("document.querySelectorAll('.language-switch button')[1].click();");
  await waitFor("English page", "return document.documentElement.lang === 'en';");
  await waitFor("all tools detected", "return document.querySelectorAll('.tool-grid .badge-ok').length === 4;");
  check(
    "the tool cards show the fake programs' versions",
    await texts(".tool-grid [data-tool] .badge"),
    ["CLI · 2.1.300 (Claude Code)", "CLI · codex-cli 0.77.0", "CLI · 1.0.150", "MCP"],
  );
  await screenshot("wizard-0-choose-tool");

  // The tool cards are one radio group: one Tab stop, the arrows move and choose.
  await run("document.querySelector('.stepper .step.active').focus();");
  await press(KEY.tab);
  check("Tab enters the tool cards on the chosen one", await focused(), "claude");
  await press(KEY.right, KEY.down);
  check("the arrows move the choice and the focus", [await focused(), await texts('.tool-grid [aria-checked="true"] .tool-name')], ["opencode", ["OpenCode"]]);
  await press(KEY.left);
  check("the arrows go back", [await focused(), await texts('.tool-grid [aria-checked="true"] .tool-name')], ["codex", ["Codex"]]);
  await press(KEY.tab);
  check("Tab leaves the group at once", await run("return document.activeElement.classList.contains('btn-danger');"), true);
  await press([KEY.shift, KEY.tab]);
  check("Shift+Tab comes back to the chosen card", await focused(), "codex");
  await press(KEY.up, KEY.up);
  check("the arrows go round the start", await focused(), "mcp");
  await click('.tool-grid [data-tool="claude"]');

  // 1. The setup applied to each of the three tools.
  const expectedModels = { claude: "claude-sonnet-4-5", codex: "gpt-5", opencode: "claude-sonnet-4-5" };
  for (const tool of appliedTools) {
    await click(`.tool-grid [data-tool="${tool}"]`);
    await click(nextButton);
    check(`step 1 for ${tool}`, await heading(), "Enter connection details");
    if (tool === appliedTools[0]) {
      await type("#endpoint-input", `${endpoint}/v1/`);
      await type("#api-key-input", apiKey);
      await click(".verify-row .btn");
      await waitForElement(".verify-ok");
      check("the provider's chat models are listed", await texts("#model-input option"), ["claude-sonnet-4-5", "gpt-5", "qwen3-coder"]);
      check("the verification reports them", await text(".verify-ok"), "✓ Connected — loaded 3 available models.");
    }
    check(`the default model for ${tool}`, await run("return document.querySelector('#model-input').value;"), expectedModels[tool]);
    if (tool === appliedTools[0]) {
      await atEverySize(async (where) => {
        const [select, input, appearance] = await run(fieldLook, ["#model-input"]);
        check(`the model select is drawn like the inputs (${where})`, [select, appearance], [input, "none"]);
      });
    }
    if (tool === shotTool) await screenshot("wizard-1-connection");
    await click(nextButton);
    check(`the summary for ${tool}`, (await texts(".summary-val")).slice(0, 4), [
      { claude: "Claude Code", codex: "Codex", opencode: "OpenCode" }[tool],
      `${endpoint}/v1/`,
      expectedModels[tool],
      "••••••9c21",
    ]);
    if (tool === shotTool) await screenshot("wizard-2-summary");

    // A running Claude Code: the guard lists it and stops it before the files change.
    const fake = tool === "claude" ? await test.startRunning("claude", "/bin/sleep", ["600"]) : null;
    await click(nextButton);
    if (fake) {
      await waitForElement("dialog.process-dialog .process-dialog-actions .btn-primary");
      check("the process dialog lists the running Claude Code", await texts("dialog.process-dialog li"), ["Claude Code · 1 running"]);
      await screenshot("process-dialog-apply");
      const exited = new Promise((resolve) => fake.once("exit", (code, signal) => resolve(signal)));
      await click("dialog.process-dialog .process-dialog-actions .btn-primary");
      check("stopping it sends SIGTERM", await exited, "SIGTERM");
    }
    await waitFor(`the result of ${tool}`, "return document.querySelector('.result-list') !== null || document.querySelector('.content .error') !== null;", []);
    check(`apply for ${tool} shows no error`, await text(".content .error"), null);
    check(`the done step for ${tool}`, await heading(), "Setup is complete 🎉");
    if (tool === shotTool) await screenshot("wizard-3-done");
    await atEverySize(async (where, language, size) => {
      check(`the result step's action of ${tool} is in view (${where})`, await run(inView, [".content .actions .btn-primary"]), "visible");
      if (tool === shotTool && size === sizes[1]) await shoot(`wizard-3-done-${size.join("x")}-${language}`);
    });
    const labels = await texts(".result-label");
    const values = await texts(".result-value");
    if (tool === "claude") {
      check("Claude Code's settings file is listed", values[0], path.join(home, ".claude/settings.json"));
      check("Claude Code's picker row", labels.includes("Claude Code model picker · 3 models"), true);
      const settings = readJson(".claude/settings.json");
      check("settings.json points at the provider", [settings.env?.ANTHROPIC_BASE_URL, settings.env?.ANTHROPIC_AUTH_TOKEN ?? settings.env?.ANTHROPIC_API_KEY], [endpoint, apiKey]);
      check("settings.json is private", mode(".claude/settings.json"), "600");
    } else if (tool === "codex") {
      check("Codex's config and catalog are listed", [values[0], labels[1]], [path.join(home, ".codex/config.toml"), "Codex model catalog · 3 models"]);
      const config = readText(".codex/config.toml");
      check("config.toml selects the lumetra provider", [/^model_provider = "lumetra"$/m.test(config), /^model = "gpt-5"$/m.test(config), config.includes("[model_providers.lumetra]")], [true, true, true]);
      const catalog = readJson(".codex/model-catalogs/lumetra-models.json");
      check("the catalog lists the chosen model first", catalog.models.map((entry) => entry.slug), ["gpt-5", "claude-sonnet-4-5", "qwen3-coder"]);
      check("the catalog's ownership record exists", existsSync(path.join(home, ".codex/model-catalogs/lumetra-models-state.json")), true);
    } else {
      const file = path.join(home, ".config/opencode/opencode.json");
      check("OpenCode's config is listed", values[0], file);
      const config = JSON.parse(readFileSync(file, "utf8"));
      check("opencode.json has the lumetra provider and model", [typeof config.provider?.lumetra, config.model], ["object", "lumetra/claude-sonnet-4-5"]);
    }
    await click(".content .actions .btn-primary");
    check(`configure another after ${tool}`, await heading(), "Choose a tool to connect");
  }
  const saved = readJson("Library/Application Support/lumetra-tool/settings.json");
  check("the inputs are saved per tool", [saved.tool, saved.models], [
    appliedTools[appliedTools.length - 1],
    Object.fromEntries(appliedTools.toSorted().map((tool) => [tool, expectedModels[tool]])),
  ]);
  const key = await invoke("load_saved_key", {});
  check("the key is in the keychain", key, { resolved: apiKey });

  // 2. MCP to Claude Code, to Codex, then Claude Code again at another address.
  await click('.tool-grid [data-tool="mcp"]');
  await screenshot("mcp-0-choose");
  await click(nextButton);
  check("the MCP client step", await heading(), "Choose an MCP client");
  check("Claude Code is chosen", await run("return document.querySelector('[data-client=\"claude\"]').getAttribute('aria-checked');"), "true");
  await run("document.querySelector('.stepper .step.active').focus();");
  await press(KEY.tab);
  check("Tab enters the MCP clients on the chosen one", await focused(), "claude");
  await press(KEY.right);
  check("an arrow chooses the other client", [await focused(), await run("return document.querySelector('[data-client=\"codex\"]').getAttribute('aria-checked');")], ["codex", "true"]);
  await press(KEY.tab);
  check("Tab leaves the clients for the domain field", await focused(), "mcp-domain-input");
  await click('[data-client="claude"]');
  // The native side's code for a refused address becomes the page's own sentence.
  await type("#mcp-domain-input", "https://user:secret@mcp.lumetra.test");
  await click(nextButton);
  await waitForElement(".content .error");
  check("an address with credentials is refused in a sentence", [await text(".content .error"), await heading()], [
    "Do not include a username or password in the URL.",
    "Choose an MCP client",
  ]);
  await type("#mcp-domain-input", "mcp.lumetra.test");
  check("an edit clears the error", await text(".content .error"), null);
  await screenshot("mcp-1-client");
  await click(nextButton);
  await waitFor("MCP summary", "return document.querySelector('.content .summary') !== null;");
  check("the summary shows the normalized address", await texts(".summary-val"), ["Claude Code", "https://mcp.lumetra.test/mcp", "Claude user scope · all projects"]);
  await screenshot("mcp-2-summary");
  await click(nextButton);
  await waitForElement(".result-list");
  check("Claude Code's connection is added", [await heading(), (await texts(".result-sub"))[0]], ["MCP connection is complete 🎉", "Registered a new connection."]);
  await screenshot("mcp-3-done");
  check(".claude.json holds the server", readJson(".claude.json").mcpServers?.lumetra, { type: "http", url: "https://mcp.lumetra.test/mcp" });
  await click(".content .actions .btn-primary");

  await click(nextButton);
  await click('[data-client="codex"]');
  await click(nextButton);
  await waitFor("MCP summary", "return document.querySelector('.content .summary') !== null;");
  check("the Codex summary", (await texts(".summary-val")).slice(0, 2), ["Codex", "https://mcp.lumetra.test/mcp"]);
  await click(nextButton);
  await waitForElement(".result-list");
  check("Codex's connection is added", (await texts(".result-sub"))[0], "Registered a new connection.");
  const codexConfig = readText(".codex/config.toml");
  check("config.toml holds the server, beside the provider when one was applied", [codexConfig.includes('[mcp_servers.lumetra]\nurl = "https://mcp.lumetra.test/mcp"'), /^model_provider = "lumetra"$/m.test(codexConfig)], [true, appliedTools.includes("codex")]);
  await click(".content .actions .btn-primary");

  await click(nextButton);
  await click('[data-client="claude"]');
  await type("#mcp-domain-input", "https://mcp2.lumetra.test");
  await click(nextButton);
  await waitForElement(".mcp-warning");
  check("the other address is shown", await text(".mcp-warning"), "A lumetra connection with another URL exists and requires confirmation before replacement. https://mcp.lumetra.test/mcp");
  await screenshot("mcp-2-replace");
  await click(nextButton);
  // The confirm box opens after the click's handler has run: wait until the driver sees it.
  let prompt = null;
  for (const end = Date.now() + WAIT_MS; Date.now() < end && typeof prompt !== "string"; ) {
    prompt = await request("GET", `${s}/alert/text`);
    if (typeof prompt !== "string") await sleep(100);
  }
  check("the confirm box names both addresses", prompt, "Replace the existing lumetra MCP connection?\n\nExisting: https://mcp.lumetra.test/mcp\nNew: https://mcp2.lumetra.test/mcp");
  await request("POST", `${s}/alert/accept`, {});
  await waitForElement(".result-list");
  check("the connection is replaced", (await texts(".result-sub"))[0], "Replaced the existing connection with the new URL.");
  check(".claude.json holds the new address", readJson(".claude.json").mcpServers?.lumetra?.url, "https://mcp2.lumetra.test/mcp");
  await click(".content .actions .btn-primary");

  // 3. Each tool restored to its official login.
  await click('.tool-grid [data-tool="claude"]');
  const restoreButton = ".content .actions .btn-danger";
  for (const [tool, label] of restoredTools) {
    await click(restoreButton);
    await waitFor("the restore dialog", "return document.querySelector('dialog[aria-labelledby=\"restore-dialog-title\"]').open;");
    check("focus is on the dialog's heading", await run("return document.activeElement.id;"), "restore-dialog-title");
    if (tool === restoredTools[0][0]) {
      // Esc from the keyboard closes it; the button opens it again with nothing chosen.
      await request("POST", `${s}/actions`, {
        actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
      });
      await waitFor("the dialog to close", "return !document.querySelector('dialog[aria-labelledby=\"restore-dialog-title\"]').open;");
      check("the focus goes back to the restore button", await run("return document.activeElement === document.querySelector(arguments[0]);", [restoreButton]), true);
      await click(restoreButton);
      check("it opens again with nothing chosen", await run("return document.querySelectorAll('.restore-tool-option[aria-checked=\"true\"]').length;"), 0);
      // Tab goes round the dialog's controls, never through the dialog element itself; the
      // options are one Tab stop on the first tool, and the arrows move and choose.
      await run("document.querySelector('#restore-dialog-title').focus();");
      const order = [];
      for (let i = 0; i < 5; i += 1) {
        await press(KEY.tab);
        order.push(await focused());
      }
      check("Tab reaches the close button, one option, then Cancel", order.slice(0, 3), ["restore-dialog-close", "claude", "btn"]);
      check("Tab never stops on the dialog element", order.includes("the dialog itself"), false);
      await run("document.querySelector('#restore-dialog-title').focus();");
      await press([KEY.shift, KEY.tab]);
      check("Shift+Tab from the heading does not stop on the dialog element", (await focused()) !== "the dialog itself", true);
      await run("document.querySelector('.restore-dialog-close').focus();");
      await press(KEY.tab);
      await press(KEY.down);
      check("an arrow moves to the next tool and chooses it", [await focused(), await texts('.restore-tool-option[aria-checked="true"] .restore-tool-name')], [tool, [label]]);
    }
    await click(`.restore-tool-option[data-tool="${tool}"]`);
    if (tool === restoredTools[0][0]) {
      await screenshot("restore-dialog");
      // A Codex that will not exit: the running-process dialog opens over the restore dialog,
      // a stop fails, and Esc there leaves the focus inside the restore dialog.
      // The test program that ignores SIGTERM, not a shell loop: a shell's forks carry its name for a
      // moment, and a scan that caught one would change the list between the check and the stop.
      const stubborn = await test.startRunning(tool, path.join(path.dirname(app), "fake_tool_process"), ["--ignore-term"]);
      const processActions = "dialog.process-dialog[open] .process-dialog-actions .btn";
      await atEverySize(async (where, language, size) => {
        await click(".restore-dialog-actions .btn-danger");
        await waitForElement("dialog.process-dialog[open] .process-dialog-actions .btn-primary");
        check(`the running Codex is listed (${where})`, (await texts("dialog.process-dialog li")).length, 1);
        await click("dialog.process-dialog .process-dialog-actions .btn-primary");
        await waitForElement("dialog.process-dialog[open] .process-dialog-actions .btn-danger");
        check(`the failed stop's four buttons keep their labels on one line, at one height (${where})`, await run(rowLook, [processActions]), [4, 1, 0]);
        if (size === sizes[0]) await shoot(`process-dialog-failed-${language}`);
        await press(KEY.escape);
        await waitFor("the process dialog to close", "return document.querySelector('dialog.process-dialog[open]') === null;");
        check(`Esc leaves the restore dialog open with the focus inside it (${where})`, await run(`const d = document.querySelector('dialog[aria-labelledby="restore-dialog-title"]');
          return [d.open, d.contains(document.activeElement) && document.activeElement !== d];`), [true, true]);
      });
      stubborn.kill("SIGKILL");
      await new Promise((resolve) => (stubborn.exitCode !== null || stubborn.signalCode !== null ? resolve() : stubborn.once("exit", resolve)));
    }
    await click(".restore-dialog-actions .btn-danger");
    await waitFor("the restore's end", "return document.querySelector('.restore-message, .restore-dialog-error') !== null;", []);
    check(`the restore of ${tool} reports no error`, await text(".restore-dialog-error"), null);
    const line = (await text(".restore-message")) ?? "";
    check(`the restore line for ${tool}`, line.startsWith(`${label}: `) && !line.includes("failed"), true);
    check("the dialog is closed", await run("return document.querySelector('dialog[aria-labelledby=\"restore-dialog-title\"]').open;"), false);
    if (tool === restoredTools[0][0]) await screenshot("restore-done");
    if (tool === "codex") {
      const config = readText(".codex/config.toml");
      check("Codex no longer selects the provider; the MCP server stays", [/^model_provider = /m.test(config), config.includes("[mcp_servers.lumetra]")], [false, true]);
    } else if (tool === "claude") {
      const settings = readJson(".claude/settings.json");
      check("Claude Code's env no longer points at the provider", [settings.env?.ANTHROPIC_BASE_URL, settings.env?.ANTHROPIC_AUTH_TOKEN], [undefined, undefined]);
      check("Claude Code's MCP server stays", readJson(".claude.json").mcpServers?.lumetra?.url, "https://mcp2.lumetra.test/mcp");
    } else {
      const config = JSON.parse(readFileSync(path.join(home, ".config/opencode/opencode.json"), "utf8"));
      check("OpenCode's provider and model are gone", [config.provider?.lumetra, config.model], [undefined, undefined]);
    }
  }
  const calls = readFileSync(toolLog, "utf8").trim().split("\n").map((line) => JSON.parse(line)).filter((call) => call[1] === "mcp");
  check("the MCP programs ran as registered", calls, [
    ["claude", "mcp", "add", "--transport", "http", "--scope", "user", "lumetra", "https://mcp.lumetra.test/mcp"],
    ["codex", "mcp", "add", "lumetra", "--url", "https://mcp.lumetra.test/mcp"],
    ["claude", "mcp", "remove", "--scope", "user", "lumetra"],
    ["claude", "mcp", "add", "--transport", "http", "--scope", "user", "lumetra", "https://mcp2.lumetra.test/mcp"],
  ]);
} catch (error) {
  test.failures += 1;
  console.log(`FAIL - ${error?.stack ?? error}`);
  if (shots) {
    const png = await request("GET", `${s}/screenshot`).catch(() => null);
    if (png) writeFileSync(path.join(shots, "failure.png"), Buffer.from(png, "base64"));
  }
} finally {
  await window.close();
}
test.finish(driverLog);
