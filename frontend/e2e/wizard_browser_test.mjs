// Drives the built page's setup wizard, MCP flow and restore dialog in headless Chromium against a
// fake desktop shell, in both languages: the real browser's modal dialog (focus, Esc, backdrop),
// the confirm box before a replacement, and the steps end to end. With --screenshots DIR it writes
// one screenshot of every step at the window's size.
//
// Requests that do not go to the local server are refused, so the run needs no network.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.join(frontend, "dist");
const screenshotIndex = process.argv.indexOf("--screenshots");
const screenshotDir = screenshotIndex > 0 ? path.resolve(process.argv[screenshotIndex + 1]) : null;

let failures = 0;
function check(condition, what) {
  console.log(`${condition ? "ok  " : "FAIL"} ${what}`);
  if (!condition) failures += 1;
}

function serveDist() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    const resolved = path.resolve(dist, `.${path.posix.normalize(file)}`);
    if (!resolved.startsWith(dist + path.sep)) return response.writeHead(404).end();
    try {
      const body = await readFile(resolved);
      response.writeHead(200, { "content-type": types[path.extname(resolved)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The fake shell: plausible answers of a machine with all three tools, recorded call by call.
function installFakeShell() {
  const calls = [];
  window.__fakeShellCalls = calls;
  const home = "/home/dana";
  const tool = (id, version, app) => ({
    id,
    installed: true,
    version,
    path: `${home}/.local/bin/${id}`,
    cliInstalled: true,
    appInstalled: app,
    appPath: app ? "/Applications/Codex.app" : null,
  });
  const applied = {
    claude: {
      env: null,
      config: { path: `${home}/.claude/settings.json`, backup: `${home}/.claude/settings.json.lumetra.bak` },
      catalog: null,
      claudeModelCount: 3,
      notes: [],
    },
    codex: {
      env: null,
      config: { path: `${home}/.codex/config.toml`, backup: `${home}/.codex/config.toml.lumetra.bak` },
      catalog: { path: `${home}/.codex/model-catalogs/lumetra-models.json`, backup: null, modelCount: 3, defaultContextCount: 1 },
      claudeModelCount: null,
      notes: [],
    },
    opencode: {
      env: null,
      config: { path: `${home}/.config/opencode/opencode.json`, backup: null },
      catalog: null,
      claudeModelCount: null,
      notes: [],
    },
  };
  const answers = {
    detect_tools: () => [
      tool("claude", "2.1.3 (Claude Code)", false),
      tool("codex", "codex-cli 0.77.0", true),
      tool("opencode", "1.0.150", false),
    ],
    load_saved_key: () => null,
    load_settings: () => ({}),
    verify_endpoint: ({ locale }) => ({
      ok: true,
      status: 200,
      detail: locale === "ko" ? "연결됐어요. 모델 3개를 찾았어요." : "Connected. Found 3 models.",
      models: ["claude-opus-4-5", "claude-sonnet-4-5", "gpt-5.1"],
    }),
    apply_setup: ({ input }) => applied[input.tool],
    inspect_running_processes: () => [],
    inspect_mcp_connection: ({ client, endpoint }) => ({
      client,
      normalizedUrl: `https://${endpoint.replace(/^https?:\/\//, "").replace(/\/mcp$/, "")}/mcp`,
      installed: true,
      existingUrl: client === "claude" ? "https://old.lumetra.test/mcp" : null,
      state: client === "claude" ? "different" : "absent",
      scope: client === "claude" ? "user" : "global",
    }),
    connect_mcp: ({ input }) => ({
      client: input.client,
      url: input.endpoint,
      scope: input.client === "claude" ? "user" : "global",
      status: input.replaceExisting ? "replaced" : "added",
      notes: [],
    }),
    restore_setup: () => ({
      env: { applied: ["OPENAI_BASE_URL", "OPENAI_API_KEY"], skipped: [], failed: [], target: `${home}/.zshrc` },
      config: { path: `${home}/.codex/config.toml`, backup: `${home}/.codex/config.toml.lumetra.bak` },
      catalog: null,
      claudeModelCount: null,
      notes: [],
    }),
  };
  window.__LUMETRA__ = {
    windowLabel: "main",
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === "plugin:window|set_title" || name === "plugin:opener|open_url") return Promise.resolve(null);
      const answer = answers[name];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`Command ${name} not found`);
    },
  };
}

async function openPage(browser, base, locale) {
  const context = await browser.newContext({ locale, viewport: { width: 880, height: 740 }, reducedMotion: "reduce" });
  await context.route("**/*", (route) =>
    new URL(route.request().url()).hostname === "127.0.0.1" ? route.continue() : route.abort(),
  );
  await context.addInitScript(installFakeShell);
  const page = await context.newPage();
  await page.goto(base);
  await page.waitForSelector(".tool-card .badge-ok");
  return { context, page };
}

async function shoot(page, name) {
  if (!screenshotDir) return;
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function calls(page, name) {
  const all = await page.evaluate(() => window.__fakeShellCalls);
  return all.filter((call) => call.name === name).map((call) => call.args);
}

const headingText = (page) => page.locator(".panel-head h1").textContent();
const primary = (page) => page.locator(".content .actions .btn-primary");
const restoreDialog = (page) => page.locator('dialog[aria-labelledby="restore-dialog-title"]');

async function providerFlow(page, lang) {
  await shoot(page, `wizard-0-choose-tool-${lang}`);
  const done = [];
  for (const id of ["claude", "codex", "opencode"]) {
    await page.click(`.tool-grid [data-tool="${id}"]`);
    await primary(page).click();
    await page.fill("#endpoint-input", "https://gateway.lumetra.test");
    await page.fill("#api-key-input", "sk-lm-4f9a2c7e81d3");
    await page.locator(".verify-row .btn").click();
    await page.waitForSelector(".verify-ok");
    const model = await page.locator("#model-input").inputValue();
    if (id === "codex") await shoot(page, `wizard-1-connection-${lang}`);
    await primary(page).click();
    const summary = await page.locator(".summary-row .summary-val").allTextContents();
    check(summary[3] === "••••••81d3", `the summary shows only the key's last four characters (${id}, ${lang})`);
    if (id === "codex") await shoot(page, `wizard-2-summary-${lang}`);
    await primary(page).click();
    await page.waitForSelector(".result-list");
    if (id === "codex") await shoot(page, `wizard-3-done-${lang}`);
    done.push([id, model, (await page.locator(".result-card").count()) > 0]);
    await primary(page).click();
  }
  check(
    JSON.stringify(done) ===
      JSON.stringify([
        ["claude", "claude-sonnet-4-5", true],
        ["codex", "gpt-5.1", true],
        ["opencode", "claude-opus-4-5", true],
      ]),
    `each tool gets its default model and a result (${lang})`,
  );
  const applied = await calls(page, "apply_setup");
  check(
    applied.length === 3 &&
      JSON.stringify(applied[1].input.modelIds) === JSON.stringify(["claude-opus-4-5", "claude-sonnet-4-5", "gpt-5.1"]),
    `Codex's apply carries the verified model ids (${lang})`,
  );
}

async function mcpFlow(page, lang) {
  await page.click('.tool-grid [data-tool="mcp"]');
  await shoot(page, `mcp-0-choose-${lang}`);
  await primary(page).click();
  await page.fill("#mcp-domain-input", "lumetra.test");
  await shoot(page, `mcp-1-client-${lang}`);
  await primary(page).click();
  await page.waitForSelector(".mcp-warning");
  await shoot(page, `mcp-2-summary-${lang}`);
  let confirmText = "";
  page.once("dialog", async (dialog) => {
    confirmText = dialog.message();
    await dialog.accept();
  });
  await primary(page).click();
  await page.waitForSelector(".result-list");
  await shoot(page, `mcp-3-done-${lang}`);
  check(
    confirmText.includes("https://old.lumetra.test/mcp") && confirmText.includes("https://lumetra.test/mcp"),
    `the confirm box names both addresses (${lang})`,
  );
  const connected = await calls(page, "connect_mcp");
  check(
    JSON.stringify(connected) ===
      JSON.stringify([
        { input: { client: "claude", endpoint: "https://lumetra.test/mcp", replaceExisting: true }, locale: lang },
      ]),
    `the connection sends the normalized address with the replacement (${lang})`,
  );
  await primary(page).click();
}

async function restore(page, lang) {
  await page.click('.tool-grid [data-tool="claude"]');
  await page.locator(".content .actions .btn-danger").click();
  const dialog = restoreDialog(page);
  await dialog.waitFor();
  check(
    await page.evaluate(() => document.activeElement?.id === "restore-dialog-title"),
    `focus moves to the dialog's heading (${lang})`,
  );
  // Esc in the real browser: closed, and open again through the button.
  await page.keyboard.press("Escape");
  check(!(await dialog.evaluate((element) => element.open)), `Esc closes the restore dialog (${lang})`);
  await page.locator(".content .actions .btn-danger").click();
  // The backdrop: a click in the window's corner, outside the dialog's box.
  await page.mouse.click(5, 5);
  check(!(await dialog.evaluate((element) => element.open)), `a backdrop click closes the restore dialog (${lang})`);
  await page.locator(".content .actions .btn-danger").click();
  await page.mouse.click(440, 370);
  check(await dialog.evaluate((element) => element.open), `a click inside the dialog keeps it open (${lang})`);
  await page.click('.restore-tool-option[data-tool="codex"]');
  await shoot(page, `restore-dialog-${lang}`);
  await page.locator(".restore-dialog-actions .btn-danger").click();
  await page.waitForSelector(".restore-message");
  await shoot(page, `restore-done-${lang}`);
  const text = await page.locator(".restore-message").textContent();
  check(
    text ===
      (lang === "en"
        ? "Codex: Restored. (Removed environment variables: OPENAI_BASE_URL, OPENAI_API_KEY · Switched to official settings)"
        : "Codex: 복원했습니다. (환경변수 OPENAI_BASE_URL, OPENAI_API_KEY 제거 · 오피셜 설정으로 전환)"),
    `the restore line reports removed variables and the switch (${lang})`,
  );
}

if (!existsSync(path.join(dist, "index.html"))) {
  console.log("FAIL frontend/dist/index.html is missing: build the page first (npm run build)");
  process.exit(1);
}
if (screenshotDir) mkdirSync(screenshotDir, { recursive: true });
const server = await serveDist();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
try {
  const base = `http://127.0.0.1:${server.address().port}/`;
  for (const [locale, lang] of [
    ["ko-KR", "ko"],
    ["en-US", "en"],
  ]) {
    const { context, page } = await openPage(browser, base, locale);
    check((await headingText(page)) !== "", `the wizard shows its first step (${lang})`);
    await providerFlow(page, lang);
    await mcpFlow(page, lang);
    await restore(page, lang);
    await context.close();
  }
} catch (error) {
  failures += 1;
  console.log(`FAIL ${error?.stack ?? error}`);
} finally {
  await browser.close();
  server.close();
}
console.log(failures === 0 ? "all wizard browser checks passed" : `${failures} wizard browser check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
