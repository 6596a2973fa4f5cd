// Drives the built page and the guard harness in headless Chromium against a fake desktop shell.
// Checks the boot screen, the language switch with the window title, the update link and the
// running-process dialog's stop and force paths; with --screenshots DIR it also writes the
// screenshots of each state in both languages at the window's size and at 560 px wide.
//
// Every request that does not go to the local test servers is answered here or refused, so the
// run needs no network.
import { createServer as createHttpServer } from "node:http";
import { readFile } from "node:fs/promises";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { createServer as createViteServer } from "vite";

const frontend = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.join(frontend, "dist");
const screenshotIndex = process.argv.indexOf("--screenshots");
const screenshotDir = screenshotIndex > 0 ? path.resolve(process.argv[screenshotIndex + 1]) : null;
const manifestPath = "/tool/version.json";

const sizes = [
  { name: "880x740", width: 880, height: 740 },
  { name: "560w", width: 560, height: 740 },
];

let failures = 0;
function check(condition, what) {
  if (condition) {
    console.log(`ok   ${what}`);
  } else {
    failures += 1;
    console.log(`FAIL ${what}`);
  }
}

function serveDist() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };
  const server = createHttpServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    const file = url.pathname === "/" ? "/index.html" : url.pathname;
    const resolved = path.resolve(dist, `.${path.posix.normalize(file)}`);
    if (!resolved.startsWith(dist + path.sep)) {
      response.writeHead(404).end();
      return;
    }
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

// The fake shell: answers the commands the page uses from a small script and records each call.
function installFakeShell(scenario) {
  const calls = [];
  const stops = [...(scenario.stops ?? [])];
  window.__fakeShellCalls = calls;
  window.__LUMETRA__ = {
    windowLabel: "main",
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === "plugin:window|set_title" || name === "plugin:opener|open_url") return Promise.resolve(null);
      if (name === "inspect_running_processes") return Promise.resolve(scenario.processes);
      if (name === "stop_running_processes") {
        const next = stops.shift();
        return next ? Promise.resolve(next) : Promise.reject("Unknown tool");
      }
      if (name === "apply_setup")
        return Promise.resolve({ env: null, config: null, catalog: null, claudeModelCount: null, notes: [] });
      return Promise.reject(`Command ${name} not found`);
    },
  };
}

const codex = (pid, isApp) => ({
  program: "codex",
  name: "Codex",
  pid,
  startedAt: 1765800000 + pid,
  executable: isApp ? "/Applications/Codex.app/Contents/MacOS/Codex" : "/home/user/.local/bin/codex",
  isApp,
});
const chatgpt = {
  program: "chatgpt",
  name: "ChatGPT",
  pid: 3303,
  startedAt: 1765800100,
  executable: "/Applications/ChatGPT.app/Contents/MacOS/ChatGPT",
  isApp: true,
};
const running = [codex(1101, false), codex(1102, true), chatgpt];

async function openContext(browser, { locale, width, height, manifest, blockScript = false, scenario = {} }) {
  const context = await browser.newContext({ locale, viewport: { width, height }, reducedMotion: "reduce" });
  await context.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === manifestPath && url.hostname !== "127.0.0.1") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(manifest) });
    }
    if (url.hostname !== "127.0.0.1") return route.abort();
    if (blockScript && url.pathname.startsWith("/assets/") && url.pathname.endsWith(".js")) return route.abort();
    return route.continue();
  });
  await context.addInitScript(installFakeShell, scenario);
  return context;
}

async function shoot(page, name) {
  if (!screenshotDir) return;
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

async function calls(page, name) {
  const all = await page.evaluate(() => window.__fakeShellCalls);
  return all.filter((call) => call.name === name).map((call) => call.args);
}

async function waitForOutcome(page, expected) {
  await page.waitForFunction((text) => document.getElementById("outcome")?.textContent === text, expected, {
    timeout: 10000,
  });
}

const noUpdate = { latestVersion: "0.4.10", downloadUrl: "https://lumetra.test/download" };
const update = { latestVersion: "1.0.0", downloadUrl: "https://lumetra.test/download" };

async function bootScreen(browser, base) {
  for (const [locale, lang, title] of [
    ["ko-KR", "ko", "Lumetra 코딩도구 설정을 시작하고 있어요"],
    ["en-US", "en", "Starting Lumetra coding tool setup"],
  ]) {
    for (const size of sizes) {
      const context = await openContext(browser, { locale, ...size, manifest: noUpdate, blockScript: true });
      const page = await context.newPage();
      await page.goto(base);
      // The notice about a slow start fades in after six seconds.
      await page.waitForFunction(
        () => {
          const notice = [...document.querySelectorAll(".boot-slow")].find((element) => element.offsetParent);
          return notice && getComputedStyle(notice).opacity === "1";
        },
        null,
        { timeout: 15000 },
      );
      const visible = await page.evaluate(() =>
        [...document.querySelectorAll(".boot-title")].filter((element) => element.offsetParent).map((e) => e.textContent),
      );
      check(
        JSON.stringify(visible) === JSON.stringify([title]) &&
          (await page.evaluate(() => document.documentElement.lang)) === lang,
        `boot screen in ${lang} at ${size.name}`,
      );
      await shoot(page, `boot-${lang}-${size.name}`);
      await context.close();
    }
  }
}

async function footerAndLanguage(browser, base) {
  {
    const context = await openContext(browser, { locale: "ko-KR", width: 880, height: 740, manifest: noUpdate });
    await context.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("lumetra-tool.locale", "en");
        sessionStorage.setItem("seeded", "1");
      }
    });
    const page = await context.newPage();
    await page.goto(base);
    await page.waitForSelector(".app-footer");
    check((await page.title()) === "Lumetra Coding Tool Setup", "a stored en wins over a Korean system");
    await page.getByRole("button", { name: "한국어" }).click();
    await page.waitForFunction(() => document.title === "Lumetra 코딩도구 설정");
    const titles = (await calls(page, "plugin:window|set_title")).map((args) => `${args.label}:${args.value}`);
    check(titles.slice(-1)[0] === "main:Lumetra 코딩도구 설정", "the footer switch sets the window title");
    check((await page.evaluate(() => localStorage.getItem("lumetra-tool.locale"))) === "ko", "the switch is stored");
    await page.reload();
    await page.waitForSelector(".app-footer");
    check((await page.title()) === "Lumetra 코딩도구 설정", "the stored choice holds after a reload");
    await context.close();
  }
  for (const [locale, lang, link] of [
    ["ko-KR", "ko", "새 버전 v1.0.0"],
    ["en-US", "en", "New version v1.0.0"],
  ]) {
    for (const size of sizes) {
      const context = await openContext(browser, { locale, ...size, manifest: update });
      const page = await context.newPage();
      await page.goto(base);
      await page.getByRole("button", { name: link }).waitFor({ timeout: 10000 });
      check(
        (await page.evaluate(() => document.documentElement.lang)) === lang,
        `page boots in ${lang} from the system language`,
      );
      if (size === sizes[0]) {
        await page.getByRole("button", { name: link }).click();
        await page.waitForFunction(() => window.__fakeShellCalls.some((call) => call.name === "plugin:opener|open_url"));
        const opened = await calls(page, "plugin:opener|open_url");
        check(opened[0]?.url === update.downloadUrl, `the update link opens the download page (${lang})`);
      }
      await shoot(page, `footer-${lang}-${size.name}`);
      await context.close();
    }
  }
}

async function processDialog(browser, harness) {
  for (const [locale, lang] of [
    ["ko-KR", "ko"],
    ["en-US", "en"],
  ]) {
    for (const size of sizes) {
      // Stop path: the listed programs are stopped and the action runs to its end.
      const stopped = await openContext(browser, {
        locale,
        ...size,
        manifest: noUpdate,
        scenario: { processes: running, stops: [{ remaining: [], errors: [], changed: false }] },
      });
      let page = await stopped.newPage();
      await page.goto(harness);
      await page.click("#guarded-action");
      await page.waitForSelector("dialog.process-dialog[open] li");
      const lines = await page.$$eval("dialog.process-dialog li", (items) => items.map((item) => item.textContent));
      const expectedLines =
        lang === "ko" ? ["Codex · 2개 실행 중", "ChatGPT · 1개 실행 중"] : ["Codex · 2 running", "ChatGPT · 1 running"];
      check(
        JSON.stringify(lines) === JSON.stringify(expectedLines),
        `the dialog lists the running programs (${lang}, ${size.name})`,
      );
      await shoot(page, `process-dialog-${lang}-${size.name}`);
      await page.click("dialog.process-dialog .btn-primary");
      await waitForOutcome(page, "done");
      const order = (await page.evaluate(() => window.__fakeShellCalls))
        .map((call) => call.name)
        .filter((name) => !name.startsWith("plugin:"));
      const approved = (await calls(page, "stop_running_processes"))[0];
      check(
        JSON.stringify(order) === JSON.stringify(["inspect_running_processes", "stop_running_processes", "apply_setup"]) &&
          JSON.stringify(approved) === JSON.stringify({ tool: "codex", approved: running, force: false }),
        `the stop path runs to the end (${lang}, ${size.name})`,
      );
      check(!(await page.$("dialog.process-dialog[open]")), `the dialog closes after the action (${lang}, ${size.name})`);
      await stopped.close();

      // Failed stop: retry and force are offered, and the forced quit needs a confirmation.
      const failed = await openContext(browser, {
        locale,
        ...size,
        manifest: noUpdate,
        scenario: {
          processes: running,
          stops: [
            { remaining: [running[1]], errors: ["Codex (PID 1102)"], changed: false },
            { remaining: [], errors: [], changed: false },
          ],
        },
      });
      page = await failed.newPage();
      await page.goto(harness);
      await page.click("#guarded-action");
      await page.waitForSelector("dialog.process-dialog[open] li");
      await page.click("dialog.process-dialog .btn-primary");
      await page.waitForSelector("dialog.process-dialog[open] .btn-danger");
      await shoot(page, `process-dialog-failed-${lang}-${size.name}`);
      // The row wraps where the buttons do not fit: every label stays on one line, every button
      // of one height.
      const [count, labelLines, spread] = await page.$$eval("dialog.process-dialog .process-dialog-actions .btn", (buttons) => {
        const lineCount = (button) => {
          const range = document.createRange();
          range.selectNodeContents(button);
          return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
        };
        const heights = buttons.map((button) => Math.round(button.getBoundingClientRect().height));
        return [buttons.length, Math.max(...buttons.map(lineCount)), Math.max(...heights) - Math.min(...heights)];
      });
      check(
        count === 4 && labelLines === 1 && spread === 0,
        `the failed stop's four buttons keep their labels on one line, at one height (${lang}, ${size.name})`,
      );
      await page.click("dialog.process-dialog .btn-danger");
      await page.waitForSelector("dialog.process-dialog[open] .btn-danger");
      await shoot(page, `process-dialog-force-${lang}-${size.name}`);
      await page.keyboard.press("Escape");
      const backToQuestion = await page.$$eval("dialog.process-dialog .btn", (buttons) => buttons.length);
      check(backToQuestion === 4, `Esc leaves the force confirmation (${lang}, ${size.name})`);
      await page.click("dialog.process-dialog .btn-danger");
      await page.click("dialog.process-dialog .btn-danger");
      await waitForOutcome(page, "done");
      const stops = await calls(page, "stop_running_processes");
      check(
        stops.length === 2 && stops[1].force === true && JSON.stringify(stops[1].approved) === JSON.stringify([running[1]]),
        `the forced quit stops what remained (${lang}, ${size.name})`,
      );
      await failed.close();
    }
  }
}

async function stylesheet(browser, origin) {
  const measure = async (width, reducedMotion) => {
    const context = await browser.newContext({ viewport: { width, height: 740 }, reducedMotion });
    await context.route("**/*", (route) =>
      new URL(route.request().url()).hostname === "127.0.0.1" ? route.continue() : route.abort(),
    );
    const page = await context.newPage();
    await page.goto(`${origin}/e2e/styles.html`);
    await page.waitForFunction(() => getComputedStyle(document.body).margin === "0px");
    const facts = await page.evaluate(() => {
      const style = (selector) => getComputedStyle(document.querySelector(selector));
      const card = document.querySelector(".card");
      const actions = [...document.querySelectorAll("#dialog-actions .btn")].map((button) => button.getBoundingClientRect());
      const dialogActions = document.querySelector("#dialog-actions").getBoundingClientRect();
      // The pulse waits for the page's first frame, which the page marks on the root.
      const dotBeforeShown = [style(".badge-dot").animationName, style(".badge-dot").opacity];
      document.documentElement.classList.add("page-shown");
      return {
        dotBeforeShown,
        columns: style("#tools").gridTemplateColumns.split(" ").length,
        actionsDirection: style("#dialog-actions").flexDirection,
        destructiveOnTop: actions[1].top < actions[0].top,
        buttonsFullWidth: actions.every((rect) => Math.abs(rect.width - dialogActions.width) < 1),
        dialogAnimation: style("#dialog").animationName,
        dotAnimation: style(".badge-dot").animationName,
        disabledOpacity: style("#disabled").opacity,
        disabledCursor: style("#disabled").cursor,
        emptyGap:
          document.querySelector("#empty").getBoundingClientRect().top -
          document.querySelector("#unavailable").getBoundingClientRect().bottom,
        processRows: new Set(
          [...document.querySelectorAll("#process-actions .btn")].map((button) => Math.round(button.getBoundingClientRect().top)),
        ).size,
        processLabelLines: Math.max(
          ...[...document.querySelectorAll("#process-actions .btn")].map((button) => {
            const range = document.createRange();
            range.selectNodeContents(button);
            return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
          }),
        ),
        cardNotWidened: card.scrollWidth <= card.clientWidth,
        cardShadow: style(".card").boxShadow,
        frameShadowImage: style(".card-frame").borderImageSource,
        frameHoldsCard: card.parentElement.classList.contains("card-frame"),
        summaryBreaks: style(".summary-val").overflowWrap,
        messageBreaks: style("#message").overflowWrap,
      };
    });
    await page.hover("#disabled", { force: true });
    facts.disabledHoverBackground = await page.$eval("#disabled", (button) => getComputedStyle(button).backgroundColor);
    await context.close();
    return facts;
  };
  const wide = await measure(880, "no-preference");
  const narrow = await measure(560, "no-preference");
  const smallest = await measure(480, "reduce");
  check(wide.columns === 2 && narrow.columns === 1, "tool cards take one column at 560 px and two above");
  check(wide.actionsDirection === "row" && !wide.destructiveOnTop, "dialog buttons stand in a row on a wide view");
  check(
    smallest.actionsDirection === "column-reverse" && smallest.destructiveOnTop && smallest.buttonsFullWidth,
    "at 480 px the dialog buttons stack full width with the destructive one on top",
  );
  check(
    [wide, smallest].every((facts) => Math.abs(facts.emptyGap - 12) < 0.5),
    "the no-tools box stands 12 px under the note above it, like the other boxes",
  );
  check(
    [wide, narrow].every((facts) => facts.processLabelLines === 1) && wide.processRows <= 2 && smallest.processRows === 4,
    "the process dialog's four buttons wrap onto a second row rather than break their labels, and stack at 480 px",
  );
  check(
    wide.dialogAnimation === "restore-dialog-enter" && smallest.dialogAnimation === "none",
    "dialogs open without animation under reduced motion",
  );
  check(smallest.dotAnimation === "ltpulse", "the badge dot keeps pulsing under reduced motion");
  check(
    [wide, smallest].every((facts) => facts.dotBeforeShown[0] === "none" && facts.dotBeforeShown[1] === "0.35"),
    "the badge dot stands at the pulse's first value, not pulsing, until the page's first frame is shown",
  );
  check(
    wide.disabledOpacity === "0.5" &&
      wide.disabledCursor === "not-allowed" &&
      wide.disabledHoverBackground === "rgb(255, 255, 255)",
    "a disabled button stays at half opacity, not-allowed, without hover colour",
  );
  check(
    [wide, narrow].every(
      (facts) => facts.cardNotWidened && facts.summaryBreaks === "anywhere" && facts.messageBreaks === "anywhere",
    ),
    "long values break anywhere instead of widening the card",
  );
  check(
    wide.frameHoldsCard && wide.cardShadow === "none" && /card-shadow[^/]*\.png/.test(wide.frameShadowImage),
    "the card's shadow is drawn by its frame from the shadow image, not blurred at paint time",
  );
}

async function bootReducedMotion(browser, base) {
  const context = await openContext(browser, { locale: "en-US", width: 880, height: 740, manifest: noUpdate, blockScript: true });
  const page = await context.newPage();
  await page.goto(base);
  // The spinner turns only once the start has been slow for a moment.
  await page.waitForSelector("html.boot-waiting .boot-spinner");
  const durations = await page.$eval(".boot-spinner", (spinner) => getComputedStyle(spinner).animationDuration);
  check(durations === "2.4s", "the boot spinner turns three times slower under reduced motion");
  await context.close();
}

if (!existsSync(path.join(dist, "index.html"))) {
  console.log("FAIL frontend/dist/index.html is missing: build the page first (npm run build)");
  process.exit(1);
}
if (screenshotDir) mkdirSync(screenshotDir, { recursive: true });
const distServer = await serveDist();
const vite = await createViteServer({
  root: frontend,
  configFile: path.join(frontend, "vite.config.ts"),
  logLevel: "warn",
  server: { host: "127.0.0.1", port: 0, strictPort: false, hmr: false },
});
await vite.listen();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ],
});
try {
  const base = `http://127.0.0.1:${distServer.address().port}/`;
  const harness = `http://127.0.0.1:${vite.httpServer.address().port}/e2e/harness.html`;
  await stylesheet(browser, `http://127.0.0.1:${vite.httpServer.address().port}`);
  await bootReducedMotion(browser, base);
  await bootScreen(browser, base);
  await footerAndLanguage(browser, base);
  await processDialog(browser, harness);
} catch (error) {
  failures += 1;
  console.log(`FAIL ${error?.stack ?? error}`);
} finally {
  await browser.close();
  await vite.close();
  distServer.close();
}
console.log(failures === 0 ? "all browser checks passed" : `${failures} browser check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
