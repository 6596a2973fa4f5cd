// The plumbing every real-window test shares: WebKitWebDriver started for lumetra-tool with a given
// environment, one session, and polling helpers with one generous limit, so a loaded machine makes
// a test slower, never red.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, openSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const WAIT_MS = 1000 * Number(process.env.LUMETRA_E2E_WAIT_SECONDS || 120);
// The window's default size and its minimum.
export const windowSizes = [
  [880, 740],
  [720, 560],
];
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const here = path.dirname(fileURLToPath(import.meta.url));

// One test run: its checks, counted; a temporary folder, and child processes that are killed and a
// folder that is removed when the run's process exits.
export function testRun(prefix) {
  const work = mkdtempSync(path.join(os.tmpdir(), prefix));
  const children = [];
  const run = {
    work,
    children,
    failures: 0,
    check(what, actual, expected) {
      const a = JSON.stringify(actual);
      const e = JSON.stringify(expected);
      if (a === e) {
        console.log(`ok   - ${what}`);
      } else {
        run.failures += 1;
        console.log(`FAIL - ${what}\n       expected: ${e}\n       actual:   ${a}`);
      }
    },
    stopChildren() {
      for (const child of children.splice(0)) if (child.exitCode === null) child.kill("SIGKILL");
    },
    // Ends the run: the children stopped, the window's last output shown when a check failed, the
    // count, and the exit code.
    finish(log) {
      run.stopChildren();
      if (run.failures !== 0) {
        const lines = readFileSync(log, "utf8").split("\n").filter((line) => !/dbus-daemon|a11y|atspi|SpiRegistry/.test(line));
        console.log(`window output:\n${lines.slice(-40).join("\n")}`);
      }
      console.log(run.failures === 0 ? "all checks passed" : `${run.failures} check(s) failed`);
      process.exit(run.failures === 0 ? 0 : 1);
    },
    // A program of the tool's name running, made from a copy of `source`; the guard lists it only
    // once it runs as the copied program, not while it is still the node child.
    async startRunning(name, source, args) {
      const copy = path.join(work, "running", name);
      mkdirSync(path.dirname(copy), { recursive: true });
      copyFileSync(source, copy);
      const child = spawn(copy, args, { stdio: "ignore" });
      children.push(child);
      for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(50)) {
        try {
          if (readlinkSync(`/proc/${child.pid}/exe`) === copy) break;
        } catch {
          // not started yet
        }
      }
      return child;
    },
    // Opens the window with its driver among the run's children; a window that cannot be opened
    // ends the run as failed (the exit handler kills the children and removes the folder).
    async openWindow(options) {
      try {
        const window = await openWindow(options);
        children.push(window.driver);
        return window;
      } catch (error) {
        console.log(`FAIL - ${error.message}`);
        process.exit(1);
      }
    },
  };
  process.on("exit", () => {
    run.stopChildren();
    // The web view's helper processes may still be writing their caches for a moment.
    try {
      rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.log(`note: could not remove ${work}: ${error.code}`);
    }
  });
  return run;
}

// Puts the fake claude, codex and opencode programs (fake_tool.mjs) into `bin`.
export function installFakeTools(bin) {
  mkdirSync(bin, { recursive: true });
  for (const tool of ["claude", "codex", "opencode"]) {
    const program = path.join(bin, tool);
    writeFileSync(program, `#!/bin/sh\nexec "${process.execPath}" "${path.join(here, "fake_tool.mjs")}" ${tool} "$@"\n`);
    chmodSync(program, 0o755);
  }
}

// A fake tool program in `bin` that writes its pid to the list `pids` first; asked for its version it
// starts a helper of its own (which writes its pid too and sleeps) and then runs `versionBody`.
export function installRecordingTool(bin, name, pids, versionBody) {
  const file = path.join(bin, name);
  writeFileSync(
    file,
    `#!/bin/sh
echo $$ >> "${pids}"
if [ "$1" = "--version" ]; then
  sh -c 'echo $$ >> "${pids}"; exec sleep 100000' &
${versionBody}
fi
exit 0
`,
  );
  chmodSync(file, 0o755);
}

// A process counts as running while it exists and is not a zombie (a zombie runs nothing; in a
// container without an init, nobody may ever reap the orphans).
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

// The window's environment: its own home (with the folders the web view writes to), `bin` first on
// PATH, no proxies, the C language, and none of the variables that move the tools' files.
export function windowEnvironment({ home, bin, ...extra }) {
  const environment = {
    ...Object.fromEntries(Object.entries(process.env).filter(([name]) => !/proxy/i.test(name))),
    HOME: home,
    PATH: `${bin}:/usr/bin:/bin`,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    LANG: "C.UTF-8",
    LC_ALL: "",
    LANGUAGE: "",
    ...extra,
  };
  for (const folder of [environment.XDG_DATA_HOME, environment.XDG_CACHE_HOME, environment.XDG_CONFIG_HOME]) mkdirSync(folder, { recursive: true });
  delete environment.CODEX_HOME;
  delete environment.OPENCODE_CONFIG;
  delete environment.OPENCODE_CONFIG_DIR;
  return environment;
}

export function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the driver (its output, with the window's standard error, appended to `log`) and opens a
// session on `app`. Throws when no session comes up within the limit.
export async function openWindow({ app, environment, log }) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const output = openSync(log, "a");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: environment,
    stdio: ["ignore", output, output],
  });

  async function request(method, route, body) {
    const response = await fetch(`${base}${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(WAIT_MS),
    });
    return (await response.json()).value;
  }

  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(100)) {
    try {
      if ((await request("GET", "/status")).ready) break;
    } catch {
      // not listening yet
    }
  }
  const created = await request("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
  });
  if (!created?.sessionId) {
    if (driver.exitCode === null) driver.kill("SIGKILL");
    throw new Error(`no WebDriver session: ${JSON.stringify(created)}`);
  }
  const s = `/session/${created.sessionId}`;

  const run = (script, args = []) => request("POST", `${s}/execute/sync`, { script, args });
  const text = (css) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [css]);
  const texts = (css) => run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", [css]);

  async function waitFor(what, script, args = []) {
    const start = Date.now();
    const end = start + WAIT_MS;
    let value;
    while (Date.now() < end) {
      value = await run(script, args);
      if (value) {
        // Long waits are named, so a slow step on a loaded machine can be told from a stuck one.
        if (Date.now() - start > 5000) console.log(`note: waited ${((Date.now() - start) / 1000).toFixed(1)} s for ${what}`);
        return value;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last value ${JSON.stringify(value)})`);
  }
  const waitForElement = (css) => waitFor(css, "return document.querySelector(arguments[0]) !== null;", [css]);

  async function element(css) {
    await waitForElement(css);
    const found = await request("POST", `${s}/element`, { using: "css selector", value: css });
    return Object.values(found)[0];
  }
  // A real click through the window, on an element that is enabled (a button at work keeps its
  // focus and is only marked disabled).
  async function click(css) {
    await waitFor(`${css} enabled`, "const e = document.querySelector(arguments[0]); return e !== null && !e.disabled && e.getAttribute('aria-disabled') !== 'true';", [css]);
    const id = await element(css);
    const answer = await request("POST", `${s}/element/${id}/click`, {});
    if (answer && answer.error) throw new Error(`click ${css}: ${answer.error} ${answer.message}`);
  }
  async function type(css, value) {
    const id = await element(css);
    await request("POST", `${s}/element/${id}/clear`, {});
    await request("POST", `${s}/element/${id}/value`, { text: value });
  }
  // Calls a command through the page's bridge, as the page does: { resolved } or { rejected }.
  const invoke = (name, args) =>
    request("POST", `${s}/execute/async`, {
      script: "const done = arguments[2]; window.__LUMETRA__.invoke(arguments[0], arguments[1]).then((v) => done({ resolved: v }), (e) => done({ rejected: String(e) }));",
      args: [name, args],
    });
  const screenshot = async () => Buffer.from(await request("GET", `${s}/screenshot`), "base64");

  // The footer's switch, pressed by script: it changes the page's texts and nothing else.
  async function setLanguage(language) {
    await run("document.querySelectorAll('.language-switch button')[arguments[0]].click();", [language === "ko" ? 0 : 1]);
    await waitFor(`${language} page`, "return document.documentElement.lang === arguments[0];", [language]);
  }
  async function setSize([width, height]) {
    await request("POST", `${s}/window/rect`, { width, height });
    await waitFor(`a ${width}x${height} view`, "return innerWidth === arguments[0] && innerHeight === arguments[1];", [width, height]);
  }
  // body(where, language, size) at both window sizes in both languages, with the focus kept where
  // it was and the transitions (.15s) settled; then back to the default size in English.
  async function atEverySize(body) {
    for (const size of windowSizes) {
      await setSize(size);
      for (const language of ["ko", "en"]) {
        await run("window.__keptFocus = document.activeElement;");
        await setLanguage(language);
        await run("window.__keptFocus?.focus?.();");
        await sleep(300);
        await body(`${size.join("x")}, ${language}`, language, size);
      }
    }
    await setSize(windowSizes[0]);
    await setLanguage("en");
  }

  // Ends the session (the window closes) and the driver.
  async function close() {
    await request("DELETE", s).catch(() => undefined);
    if (driver.exitCode === null) driver.kill("SIGTERM");
    for (const end = Date.now() + 10000; driver.exitCode === null && Date.now() < end; ) await sleep(100);
    if (driver.exitCode === null) driver.kill("SIGKILL");
  }

  return { driver, request, session: s, run, text, texts, waitFor, waitForElement, element, click, type, invoke, screenshot, setLanguage, setSize, atEverySize, close };
}
