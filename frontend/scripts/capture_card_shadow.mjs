// Renders the card's shadow once in the real window and saves it as the nine-slice image that the
// stylesheet draws instead: WebKit then never blurs at paint time, and the blur's buffers (tens of
// MiB in the web process) are never made. The pixels are the web view's own, so the page looks
// the same as with the box-shadow.
//
//   xvfb-run -a node frontend/scripts/capture_card_shadow.mjs <lumetra-tool> [out.png]
//
// Prints the slice sizes for app.css (.card-frame). Needs ImageMagick's convert. Run it again
// whenever --card-shadow, the card's radius or the page background change.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openWindow } from "../../tests/e2e/wizard/window_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const app = process.argv[2];
const out = path.resolve(process.argv[3] ?? path.join(here, "..", "styles", "card-shadow.png"));
if (!app) {
  console.error("usage: node capture_card_shadow.mjs <lumetra-tool> [out.png]");
  process.exit(2);
}

// How far the shadow reaches beyond the card's box: the blur (60 px, three standard deviations of
// 30 px) around the 24 px offset, with a margin; trimmed below to where the pixels stop changing.
const REACH = 100;
const BOX = { left: 130, top: 110, width: 400, height: 400 };

const work = mkdtempSync(path.join(tmpdir(), "lumetra-shadow-"));
const home = path.join(work, "home");
const environment = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, ".config"),
  XDG_DATA_HOME: path.join(home, ".local/share"),
};
const window = await openWindow({ app: path.resolve(app), environment, log: path.join(work, "driver.log") });
try {
  await window.request("POST", `${window.session}/window/rect`, { width: 880, height: 740 });
  await window.waitForElement(".card");
  // A bare box with the card's corners and shadow over the page background: transparent inside, so
  // the image holds what lies under the card's edge, which the card then paints over as before.
  await window.run(`
    const style = document.createElement("style");
    style.textContent = ".app { visibility: hidden; } #shadow-probe { position: fixed; box-sizing: border-box;"
      + " left: ${BOX.left}px; top: ${BOX.top}px; width: ${BOX.width}px; height: ${BOX.height}px;"
      + " border-radius: 14px; box-shadow: var(--card-shadow); visibility: visible; }";
    document.head.append(style);
    const probe = document.createElement("div");
    probe.id = "shadow-probe";
    document.body.append(probe);`);
  await window.request("POST", `${window.session}/execute/async`, {
    script: "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
    args: [],
  });
  const shot = path.join(work, "shot.png");
  writeFileSync(shot, await window.screenshot());

  const [shotWidth, shotHeight] = execFileSync("convert", [shot, "-format", "%w %h", "info:"], { encoding: "utf8" })
    .split(" ")
    .map(Number);
  const raw = execFileSync("convert", [shot, "-depth", "8", "rgb:-"], { maxBuffer: 64 << 20 });
  const at = (x, y) => raw.readUIntBE((y * shotWidth + x) * 3, 3);
  if (raw.length !== shotWidth * shotHeight * 3) throw new Error("unexpected screenshot format");
  const background = at(0, 0);
  const line = (x, y, dx, dy, count) => Array.from({ length: count }, (_, i) => at(x + i * dx, y + i * dy)).join(",");
  const column = (x, y, count) => line(x, y, 0, 1, count);
  const row = (x, y, count) => line(x, y, 1, 0, count);
  const plain = (values) => values.split(",").every((value) => Number(value) === background);

  // Trim each side to the last line that differs from the background.
  const right = BOX.left + BOX.width;
  const bottom = BOX.top + BOX.height;
  const span = { x: BOX.left - REACH, y: BOX.top - REACH, w: BOX.width + 2 * REACH, h: BOX.height + 2 * REACH };
  const reach = { top: REACH, right: REACH, bottom: REACH, left: REACH };
  while (reach.top > 0 && plain(row(span.x, BOX.top - reach.top, span.w))) reach.top--;
  while (reach.bottom > 0 && plain(row(span.x, bottom + reach.bottom - 1, span.w))) reach.bottom--;
  while (reach.left > 0 && plain(column(BOX.left - reach.left, span.y, span.h))) reach.left--;
  while (reach.right > 0 && plain(column(right + reach.right - 1, span.y, span.h))) reach.right--;
  if (Object.values(reach).some((value) => value === REACH || value === 0))
    throw new Error(`shadow not inside the probe's margin: ${JSON.stringify(reach)}`);

  // The columns and rows where the shadow no longer changes along the edge come out as one pixel,
  // stretched by the nine-slice drawing; the corners around them are kept whole.
  const x0 = BOX.left - reach.left;
  const y0 = BOX.top - reach.top;
  const width = BOX.width + reach.left + reach.right;
  const height = BOX.height + reach.top + reach.bottom;
  const middleX = BOX.left + BOX.width / 2;
  const middleY = BOX.top + BOX.height / 2;
  const middleColumn = column(middleX, y0, height);
  const middleRow = row(x0, middleY, width);
  let first = middleX;
  while (column(first - 1, y0, height) === middleColumn) first--;
  let last = middleX;
  while (column(last + 1, y0, height) === middleColumn) last++;
  let firstRow = middleY;
  while (row(x0, firstRow - 1, width) === middleRow) firstRow--;
  let lastRow = middleY;
  while (row(x0, lastRow + 1, width) === middleRow) lastRow++;
  const slice = { top: firstRow - y0, right: x0 + width - 1 - last, bottom: y0 + height - 1 - lastRow, left: first - x0 };

  execFileSync("convert", [
    "(",
    shot,
    "-crop",
    `${slice.left + 1}x${height}+${x0}+${y0}`,
    "+repage",
    ")",
    "(",
    shot,
    "-crop",
    `${slice.right}x${height}+${last + 1}+${y0}`,
    "+repage",
    ")",
    "+append",
    "+repage",
    "(",
    "-clone",
    "0",
    "-crop",
    `${slice.left + 1 + slice.right}x${slice.top + 1}+0+0`,
    "+repage",
    ")",
    "(",
    "-clone",
    "0",
    "-crop",
    `${slice.left + 1 + slice.right}x${slice.bottom}+0+${lastRow + 1 - y0}`,
    "+repage",
    ")",
    "-delete",
    "0",
    "-append",
    "+repage",
    "-strip",
    "-define",
    "png:exclude-chunks=date,time",
    out,
  ]);
  console.log(`wrote ${out}`);
  console.log(`reach beyond the box (outset): ${reach.top}px ${reach.right}px ${reach.bottom}px ${reach.left}px`);
  console.log(`slice (from the image's edges): ${slice.top} ${slice.right} ${slice.bottom} ${slice.left}`);
  console.log(
    `inside the box: ${slice.top - reach.top}px ${slice.right - reach.right}px ${slice.bottom - reach.bottom}px ${slice.left - reach.left}px`,
  );
} finally {
  await window.close();
  rmSync(work, { recursive: true, force: true });
}
