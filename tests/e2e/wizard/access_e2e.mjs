// What a keyboard and screen-reader user meets in the real lumetra-tool window, at the window's
// default size and its minimum, in both languages: the restart notice painted where nothing covers
// it, every result card brought into view by the keys alone with a sign that more follows, the
// focus and the live regions after every step change and every answer, the running-process
// dialog's buttons one line tall, and the API-key toggle's focus ring seen at 3:1.
//
//   node access_e2e.mjs <lumetra-tool>
//
// Needs a display (window_test.sh access_e2e provides one and a private Secret Service).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { contrast, decodePng } from "./png.mjs";
import { installFakeTools, sleep, testRun, WAIT_MS, windowEnvironment } from "./window_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const app = path.resolve(process.argv[2] ?? "");
if (!process.argv[2] || !existsSync(app)) {
  console.log("usage: node access_e2e.mjs <lumetra-tool>");
  process.exit(2);
}

const test = testRun("lumetra-access-");
const { work, children, check } = test;
const home = path.join(work, "home");
const bin = path.join(home, ".local", "bin");
installFakeTools(bin);
// A managed block of an earlier version in the shell's start-up file: the apply removes its
// variables and says so, which makes the result list longer than the card can show.
writeFileSync(
  path.join(home, ".zshrc"),
  "alias ll='ls -l'\n# >>> lumetra-tool managed block >>>\nexport OPENAI_API_KEY=sk-old\nexport OPENAI_BASE_URL=https://old.example/v1\n# <<< lumetra-tool managed block <<<\n",
);

const apiKey = "sk-lm-e2e-5d1e0b77";
const provider = spawn(process.execPath, [path.join(here, "provider_server.mjs"), apiKey], { stdio: ["ignore", "pipe", "inherit"] });
children.push(provider);
const providerPort = await new Promise((resolve) => provider.stdout.once("data", (data) => resolve(Number(String(data).trim()))));
const endpoint = `http://127.0.0.1:${providerPort}/v1`;

const environment = windowEnvironment({ home, bin, FAKE_TOOL_LOG: path.join(work, "tool-calls.log") });
const driverLog = path.join(work, "driver.log");
const window = await test.openWindow({ app, environment, log: driverLog });
const { request, session: s, run, text, waitFor, waitForElement, click, type, screenshot, setLanguage, atEverySize } = window;

const KEY = { tab: "\uE004", enter: "\uE007", escape: "\uE00C", pageDown: "\uE00F", down: "\uE015" };
async function press(...keys) {
  for (const key of keys) {
    await request("POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }] });
  }
  await request("DELETE", `${s}/actions`);
}

// Polls a script until it answers `expected`, for a short while: the focus moves in an effect after
// the render, a moment after the click. Returns the last answer.
async function settle(script, expected, args = [], limit = 3000) {
  let value;
  for (const end = Date.now() + limit; Date.now() < end; await sleep(50)) {
    value = await run(script, args);
    if (JSON.stringify(value) === JSON.stringify(expected)) break;
  }
  return value;
}

const heading = () => text(".panel-head h1");
const nextButton = ".content .actions .btn-primary";
const backButton = ".content .actions .btn:first-child";

// Where the focus is, as a user would say it: the step's heading, a control of the step (its
// text), or the page's body.
const focusPlace = `const e = document.activeElement;
  if (!e || e === document.body) return "body";
  if (e.matches(".panel-head h1")) return "the step heading";
  if (document.querySelector(".content")?.contains(e)) return "a control of the step";
  return e.closest("dialog") ? "a dialog" : "elsewhere: " + (e.id || e.className || e.tagName);`;
// The texts of the page's live regions outside the dialogs, joined.
const liveTexts = `return [...document.querySelectorAll('[role="status"], [role="alert"], [aria-live]:not([aria-live="off"])')]
  .filter((e) => !e.closest("dialog")).map((e) => e.textContent.trim()).filter((t) => t !== "").join(" | ");`;

// After a step change: the focus is on the new step's heading and a live region names the step.
async function checkStepChange(what, expectedHeading) {
  await waitFor(`the step "${expectedHeading ?? "next"}"`, "return document.querySelector('dialog[open]') === null;");
  const title = await heading();
  if (expectedHeading) check(`${what}: the step's heading`, title, expectedHeading);
  check(`${what}: the focus is on the new step's heading`, await settle(focusPlace, "the step heading"), "the step heading");
  const live = await settle(`${liveTexts.replace(/^return /, "const all = ")} return all.includes(arguments[0]);`, true, [title]);
  check(`${what}: a live region names the step`, live, true);
}

// The text that assistive technology reads as the element's description.
const described = `const e = document.querySelector(arguments[0]);
  return (e.getAttribute("aria-describedby") ?? "").split(/\\s+/).filter(Boolean).map((id) => document.getElementById(id)?.textContent ?? "").join(" ");`;

// Korean breaks only at spaces: a line of these elements never starts inside a word.
const brokenKoreanWords = `const broken = [];
  for (const element of document.querySelectorAll(arguments[0])) {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    let previousTop = null, previous = "";
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = range.getClientRects()[0];
        const ch = node.data[i];
        if (!rect || /\\s/.test(ch)) { previous = ch; continue; }
        if (previousTop !== null && rect.top > previousTop + 2 && !/\\s/.test(previous) && /[\\uac00-\\ud7a3]/.test(previous + ch))
          broken.push(element.textContent.slice(0, 12) + "…: " + previous + "|" + ch);
        previousTop = rect.top;
        previous = ch;
      }
    }
  }
  return broken;`;

// The boxes of the lines of an element's text, in CSS pixels.
const lineBoxes = `const range = document.createRange();
  range.selectNodeContents(document.querySelector(arguments[0]));
  return [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).map((r) => [r.left, r.top, r.right, r.bottom]);`;

// Whether the notice's text is painted as the notice alone paints it: the window's pixels over its
// lines are compared with those of the same window with every other layer of the page hidden; and
// a hit test at each corner of each line finds the notice.
async function noticeUnobscured(where) {
  const lines = await run(lineBoxes, [".process-restart-notice"]);
  check(`the restart notice shows its text (${where})`, lines.length > 0, true);
  const corners = await run(`const hits = [];
    for (const [l, t, r, b] of arguments[0]) for (const [x, y] of [[l + 1, t + 1], [r - 1, t + 1], [l + 1, b - 1], [r - 1, b - 1]]) {
      const e = document.elementFromPoint(x, y);
      hits.push(e !== null && e.closest(".process-restart-notice") !== null);
    }
    return hits.every(Boolean);`, [lines]);
  check(`a hit test at every corner of the notice's lines finds the notice (${where})`, corners, true);
  await run("document.activeElement?.blur?.();");
  await sleep(200);
  const shown = decodePng(await screenshot());
  await run("for (const e of document.querySelectorAll('.app > *:not(.process-restart-notice)')) e.style.visibility = 'hidden';");
  await sleep(200);
  const alone = decodePng(await screenshot());
  await run("for (const e of document.querySelectorAll('.app > *')) e.style.visibility = '';");
  const scale = shown.width / (await run("return innerWidth;"));
  let differing = 0;
  for (const [l, t, r, b] of lines) {
    for (let y = Math.ceil(t * scale); y < Math.floor(b * scale); y += 1) {
      for (let x = Math.ceil(l * scale); x < Math.floor(r * scale); x += 1) {
        const [p, q] = [shown.pixel(x, y), alone.pixel(x, y)];
        if (Math.max(...p.map((value, i) => Math.abs(value - q[i]))) > 6) differing += 1;
      }
    }
  }
  check(`no other layer paints over the notice's text (${where}): pixels that differ`, differing, 0);
}

// Presses Tab, and after each Tab the arrow and page keys, until every result card has stood wholly
// inside the list's visible part and the window (and a hit test at its centre finds it), or the
// keys run out. Starts from wherever the focus is. Returns the cards never seen.
const cardsInView = `const list = document.querySelector(".result-list");
  const frame = list.getBoundingClientRect();
  return [...list.querySelectorAll(".result-card")].map((card) => {
    const r = card.getBoundingClientRect();
    const inside = r.top >= Math.max(frame.top, 0) - 0.5 && r.bottom <= Math.min(frame.bottom, innerHeight) + 0.5;
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return inside && hit !== null && card.contains(hit);
  });`;
async function cardsReachedByKeys() {
  const seen = (await run(cardsInView)).map(() => false);
  const record = async () => (await run(cardsInView)).forEach((visible, i) => (seen[i] ||= visible));
  await record();
  for (let tab = 0; tab < 6 && !seen.every(Boolean); tab += 1) {
    await press(KEY.tab);
    await record();
    for (let key = 0; key < 12 && !seen.every(Boolean); key += 1) {
      await press(key < 8 ? KEY.down : KEY.pageDown);
      await record();
    }
  }
  return seen.flatMap((visible, i) => (visible ? [] : [i + 1]));
}

async function checkResultCards(where) {
  const [count, scrolls] = await run("const l = document.querySelector('.result-list'); return [l.children.length, l.scrollHeight > l.clientHeight + 1];");
  if (scrolls) {
    // The list starts at its top: more cards wait below, and something says so.
    await run("document.querySelector('.result-list').scrollTop = 0;");
    // The sign fades in after the scroll is seen; a loaded machine takes longer than the fade.
    const signShown = `const after = getComputedStyle(document.querySelector(".result-list").parentElement, "::after");
      return after.content !== "none" && after.opacity === "1" && after.height !== "auto" && parseFloat(after.height) > 0;`;
    let sign = false;
    for (const end = Date.now() + WAIT_MS; !sign && Date.now() < end; await sleep(50)) sign = await run(signShown);
    check(`a sign shows that more cards follow (${where}, ${count} cards)`, sign, true);
  }
  await run("document.querySelector('.panel-head h1').focus?.(); document.querySelector('.result-list').scrollTop = 0;");
  check(`every result card is brought into view by the keys (${where}, ${count} cards, ${scrolls ? "scrolling" : "all shown"})`, await cardsReachedByKeys(), []);
}

// The process dialog's buttons: each one line of text, all of one height, inside the dialog.
const dialogButtons = `const d = document.querySelector("dialog.process-dialog[open]");
  const box = d.getBoundingClientRect();
  const buttons = [...d.querySelectorAll(".process-dialog-actions .btn")];
  const lines = buttons.map((b) => { const r = document.createRange(); r.selectNodeContents(b);
    return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; });
  const heights = buttons.map((b) => Math.round(b.getBoundingClientRect().height));
  const inside = buttons.every((b) => { const r = b.getBoundingClientRect(); return r.left >= box.left && r.right <= box.right; });
  return { count: buttons.length, lines: Math.max(...lines), tallest: Math.max(...heights), lowest: Math.min(...heights), inside };`;
async function checkDialogButtons(situation) {
  await atEverySize(async (where) => {
    const look = await run(dialogButtons);
    check(`the process dialog's ${look.count} buttons (${situation}) keep their labels on one line (${where})`, look.lines, 1);
    check(`the process dialog's buttons (${situation}) are of one height, ${look.lowest} px (${where})`, look.tallest - look.lowest <= 1 && look.tallest < 48, true);
    check(`the process dialog's buttons (${situation}) stay inside it (${where})`, look.inside, true);
  });
}

// The toggle's focus as the window paints it: the pixels around the toggle with the keyboard focus
// on it against the same pixels with the focus on the input beside it. The changed pixels that
// reach 3:1 against what was there must at least draw a ring around the 28 px button.
async function toggleFocusContrast() {
  await run("document.querySelector('#api-key-input').focus();");
  await press(KEY.tab);
  const onToggle = await run("return document.activeElement?.classList.contains('input-icon-btn') ?? false;");
  await sleep(300);
  const [l, t, r, b] = await run("const r = document.querySelector('.input-icon-btn').getBoundingClientRect(); return [r.left - 4, r.top - 4, r.right + 4, r.bottom + 4];");
  const focused = decodePng(await screenshot());
  await run("document.querySelector('#api-key-input').focus();");
  await sleep(300);
  const plain = decodePng(await screenshot());
  const scale = focused.width / (await run("return innerWidth;"));
  let strong = 0;
  for (let y = Math.floor(t * scale); y < Math.ceil(b * scale); y += 1) {
    for (let x = Math.floor(l * scale); x < Math.ceil(r * scale); x += 1) {
      if (contrast(focused.pixel(x, y), plain.pixel(x, y)) >= 3) strong += 1;
    }
  }
  return { onToggle, strong: strong >= 80 * scale };
}

try {
  await waitFor("all tools detected", "return document.querySelectorAll('.tool-grid .badge-ok').length === 4;");
  await setLanguage("en");
  check("the language buttons say their own language", await run("return [...document.querySelectorAll('.language-switch button')].map((b) => b.lang);"), ["ko", "en"]);

  // Step 0: names on one line beside their badges, Korean broken at spaces only; Next and Back.
  await click('.tool-grid [data-tool="codex"]');
  await atEverySize(async (where, language) => {
    const lines = await run(`return [...document.querySelectorAll(".tool-name")].map((e) => { const r = document.createRange(); r.selectNodeContents(e);
      return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; });`);
    check(`every card's name stands on one line (${where})`, lines, [1, 1, 1, 1]);
    if (language === "ko") check(`no Korean word of step 0 is broken across lines (${where})`, await run(brokenKoreanWords, [".tool-desc, .panel-head p"]), []);
    await click(nextButton);
    await checkStepChange(`Next from the tool choice (${where})`);
    await click(backButton);
    await checkStepChange(`Back to the tool choice (${where})`);
  });

  // Step 1: the verification answered by keyboard, failed and then passed.
  await click(nextButton);
  await checkStepChange("Next to the connection details", "Enter connection details");
  await atEverySize(async (where, language) => {
    await type("#endpoint-input", endpoint);
    await type("#api-key-input", "sk-wrong-key");
    await run("document.querySelector('.verify-row .btn').focus();");
    await press(KEY.enter);
    await waitForElement(".verify-fail");
    const failure = await text(".verify-fail");
    check(`the verify button keeps the focus through a failed check (${where})`, await settle("return document.activeElement === document.querySelector('.verify-row .btn');", true), true);
    check(`a live region says the failure (${where})`, (await run(liveTexts)).includes(failure), true);
    check(`the endpoint and key are marked invalid (${where})`, await run("return ['#endpoint-input', '#api-key-input'].map((c) => document.querySelector(c).getAttribute('aria-invalid'));"), ["true", "true"]);
    const endpointDescription = await run(described, ["#endpoint-input"]);
    check(`the endpoint is described by its help line and the failure (${where})`, endpointDescription.includes(await text(".field-help")) && endpointDescription.includes(failure), true);
    check(`the key is described by the failure (${where})`, (await run(described, ["#api-key-input"])).includes(failure), true);
    await type("#api-key-input", apiKey);
    check(`an edit clears the invalid marks (${where})`, await run("return ['#endpoint-input', '#api-key-input'].map((c) => document.querySelector(c).getAttribute('aria-invalid'));"), [null, null]);
    await run("document.querySelector('.verify-row .btn').focus();");
    await press(KEY.enter);
    await waitForElement(".verify-ok");
    check(`the verify button keeps the focus through a passed check (${where})`, await settle("return document.activeElement === document.querySelector('.verify-row .btn');", true), true);
    check(`a live region says the result (${where})`, (await run(liveTexts)).includes(await text(".verify-ok")), true);
    check(`the model list is described by its help line (${where})`, (await run(described, ["#model-input"])) !== "" && (await run(described, ["#model-input"])) === (await text("#model-input ~ .field-help")), true);
    const ring = await toggleFocusContrast();
    check(`Tab from the key reaches its show/hide toggle (${where})`, ring.onToggle, true);
    check(`the toggle's keyboard focus is drawn at 3:1 or more around it (${where})`, ring.strong, true);
    if (language === "ko") check(`no Korean word of step 1 is broken across lines (${where})`, await run(brokenKoreanWords, [".field-help, .panel-head p"]), []);
  });

  await click(nextButton);
  await checkStepChange("Next to the review", "Apply these settings?");
  await click(backButton);
  await checkStepChange("Back to the connection details", "Enter connection details");
  await click(nextButton);
  await checkStepChange("Next to the review again", "Apply these settings?");

  // A Codex that will not exit: the dialog asks, a stop fails, and the user goes on with it running.
  const stubborn = await test.startRunning("codex", path.join(path.dirname(app), "fake_tool_process"), ["--ignore-term"]);
  await click(nextButton);
  await waitForElement("dialog.process-dialog[open] .process-dialog-actions .btn-primary");
  await checkDialogButtons("programs listed");
  await click("dialog.process-dialog .process-dialog-actions .btn-primary");
  await waitForElement("dialog.process-dialog[open] .process-dialog-actions .btn-danger");
  await checkDialogButtons("a failed stop");
  await click("dialog.process-dialog .process-dialog-actions .btn:nth-child(2)");
  await waitForElement(".result-list");
  await checkStepChange("the apply's answer", "Setup is complete 🎉");
  check("the restart notice shows above the card", (await text(".process-restart-notice")) !== null, true);
  await atEverySize(async (where, language) => {
    await noticeUnobscured(`the result step, ${where}`);
    if (language === "ko") check(`no Korean word of the notice is broken across lines (${where})`, await run(brokenKoreanWords, [".process-restart-notice"]), []);
    await checkResultCards(`the apply's result, ${where}`);
  });
  await click(nextButton);
  await checkStepChange("Configure another tool", "Choose a tool to connect");

  // A restore with Codex still running, "Just restore": the notice on step 0 under the same rule.
  await click('.tool-grid [data-tool="codex"]');
  await click(".content .actions .btn-danger");
  await click('.restore-tool-option[data-tool="codex"]');
  await click(".restore-dialog-actions .btn-danger");
  await waitForElement("dialog.process-dialog[open] .process-dialog-actions .btn-primary");
  await click("dialog.process-dialog .process-dialog-actions .btn:nth-child(2)");
  await waitForElement(".restore-message");
  await waitFor("the dialogs to close", "return document.querySelector('dialog[open]') === null;");
  check("the focus does not fall to the body after the restore", await settle(focusPlace, "the step heading") !== "body", true);
  await atEverySize(async (where) => {
    await noticeUnobscured(`the tool choice after a restore, ${where}`);
  });
  stubborn.kill("SIGKILL");

  // The MCP flow: a refused address announced, then each step change.
  await click('.tool-grid [data-tool="mcp"]');
  await click(nextButton);
  await checkStepChange("Next to the MCP client", "Choose an MCP client");
  await click('[data-client="claude"]');
  await type("#mcp-domain-input", "https://user:secret@mcp.lumetra.test");
  await run(`document.querySelector(arguments[0]).focus();`, [nextButton]);
  await press(KEY.enter);
  await waitForElement(".content .error");
  const refusal = await text(".content .error");
  check("the MCP error is announced", (await run(liveTexts)).includes(refusal), true);
  check("the domain is marked invalid and described by its help line and the error", [
    await run("return document.querySelector('#mcp-domain-input').getAttribute('aria-invalid');"),
    (await run(described, ["#mcp-domain-input"])).includes(refusal) && (await run(described, ["#mcp-domain-input"])).includes(await text(".mcp-form .field-help")),
  ], ["true", true]);
  check("Next keeps the focus through the refused inspection", await settle(`return document.activeElement === document.querySelector(arguments[0]);`, true, [nextButton]), true);
  await type("#mcp-domain-input", "mcp.lumetra.test");
  await run(`document.querySelector(arguments[0]).focus();`, [nextButton]);
  await press(KEY.enter);
  await waitForElement(".content .summary");
  await checkStepChange("Next to the MCP review", "Apply this MCP connection?");
  await click(nextButton);
  await waitForElement(".result-list");
  await checkStepChange("the connection's answer", "MCP connection is complete 🎉");
  await atEverySize(async (where) => {
    await checkResultCards(`the MCP result, ${where}`);
  });
  await click(nextButton);
  await checkStepChange("Configure another after MCP", "Connect an MCP server?");

  // An apply that fails on a configuration file it cannot read: the error is announced.
  mkdirSync(path.join(home, ".codex"), { recursive: true });
  writeFileSync(path.join(home, ".codex/config.toml"), "model = [\n");
  await click('.tool-grid [data-tool="codex"]');
  await click(nextButton);
  await click(nextButton);
  await checkStepChange("Next to the review for the failing apply", "Apply these settings?");
  await click(nextButton);
  await waitForElement(".content .error");
  await waitFor("the dialog to close", "return document.querySelector('dialog[open]') === null;");
  check("the apply error is announced", (await run(liveTexts)).includes(await text(".content .error")), true);
  check("the focus stays in the step after the failed apply", ["the step heading", "a control of the step"].includes(await settle(focusPlace, "a control of the step")), true);
} catch (error) {
  test.failures += 1;
  console.log(`FAIL - ${error?.stack ?? error}`);
} finally {
  await window.close();
}
test.finish(driverLog);
