// Compares what two lumetra-tool builds show: the settled first step of the wizard (the fake tools
// detected, nothing moving), through the web view's own screenshots, as it starts and with the
// English and the Korean texts, in each language the machine is started in. Each build is started
// twice in one home: the first start finds everything afresh, the second finds what the first left
// (the remembered font answer among it). The differences between two starts of one build (the
// noise) stand beside those between the builds.
//
//   node bench/look_compare.mjs <lumetra-tool A> <lumetra-tool B> [LANG ...] (default C.UTF-8 ko_KR.UTF-8)
//
// With LUMETRA_LOOK_SHOTS set to a folder, the screenshots are kept there.
// Needs a display (run it under xvfb-run or tests/e2e/own_session.sh). Prints, per comparison, how
// many pixels differ, by how much at most (of 255), and where.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { decodePng } from "../tests/e2e/wizard/png.mjs";
import { installFakeTools, sleep, testRun, WAIT_MS, windowEnvironment } from "../tests/e2e/wizard/window_driver.mjs";

const [a, b, ...languages] = process.argv.slice(2);
if (!a || !b) {
  console.log("usage: node bench/look_compare.mjs <lumetra-tool A> <lumetra-tool B> [LANG ...]");
  process.exit(2);
}
const locales = languages.length ? languages : ["C.UTF-8", "ko_KR.UTF-8"];
const test = testRun("lumetra-look-");

// Screenshots until two in a row are the same (the badges' pulse and the transitions over), within
// the limit.
const kept = process.env.LUMETRA_LOOK_SHOTS;
if (kept) mkdirSync(kept, { recursive: true });

async function settledShot(window, name) {
  let last = null;
  for (const end = Date.now() + WAIT_MS; Date.now() < end; await sleep(200)) {
    const shot = await window.screenshot();
    if (last && shot.equals(last)) {
      if (kept) writeFileSync(path.join(kept, `${name}.png`), shot);
      return decodePng(shot);
    }
    last = shot;
  }
  throw new Error("the window never stood still");
}

async function shots(app, name, lang, index) {
  const home = path.join(test.work, `home-${name}-${lang}`);
  const bin = path.join(home, ".local", "bin");
  if (index === 0) installFakeTools(bin);
  const environment = windowEnvironment({ home, bin, LANG: lang });
  const window = await test.openWindow({ app, environment, log: path.join(test.work, "driver.log") });
  await window.waitFor("all tools detected", "return document.querySelectorAll('.tool-grid .badge-ok').length === 4;");
  const taken = {};
  for (const page of ["start", "en", "ko"]) {
    if (page !== "start") await window.setLanguage(page);
    await window.run("document.activeElement?.blur?.();");
    taken[page] = await settledShot(window, `${name}-${lang}-${index}-${page}`);
  }
  // The next start resolves the page's language again, as this one did.
  await window.run("localStorage.clear();");
  await window.close();
  return taken;
}

function compare(first, second) {
  if (first.width !== second.width || first.height !== second.height)
    return `sizes differ: ${first.width}x${first.height} against ${second.width}x${second.height}`;
  let pixels = 0;
  let most = 0;
  const box = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < first.height; y += 1) {
    for (let x = 0; x < first.width; x += 1) {
      const one = first.pixel(x, y);
      const other = second.pixel(x, y);
      const delta = Math.max(...one.map((value, c) => Math.abs(value - other[c])));
      if (delta === 0) continue;
      pixels += 1;
      most = Math.max(most, delta);
      box[0] = Math.min(box[0], x);
      box[1] = Math.min(box[1], y);
      box[2] = Math.max(box[2], x);
      box[3] = Math.max(box[3], y);
    }
  }
  return pixels === 0 ? "0 pixels differ" : `${pixels} pixels differ, by at most ${most}/255, within x ${box[0]}-${box[2]}, y ${box[1]}-${box[3]}`;
}

try {
  for (const lang of locales) {
    const taken = { a: [], b: [] };
    // Alternating, so that neither build always starts on a warmer machine.
    for (let index = 0; index < 2; index += 1) {
      taken.a.push(await shots(a, "A", lang, index));
      taken.b.push(await shots(b, "B", lang, index));
    }
    for (const page of ["start", "en", "ko"]) {
      const line = (what, text) => console.log(`LANG=${lang}, ${page} page, ${what}: ${text}`);
      line("first starts, A against B", compare(taken.a[0][page], taken.b[0][page]));
      line("second starts, A against B", compare(taken.a[1][page], taken.b[1][page]));
      line("A's first against its second", compare(taken.a[0][page], taken.a[1][page]));
      line("B's first against its second", compare(taken.b[0][page], taken.b[1][page]));
    }
  }
} catch (error) {
  console.log(`FAIL - ${error.message}`);
  test.failures += 1;
}
test.finish(path.join(test.work, "driver.log"));
