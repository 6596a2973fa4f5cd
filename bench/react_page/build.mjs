// Builds the start-up benchmark's minimal React page with the page's own Vite and React plugin and
// the same build settings as frontend/vite.config.ts, into the folder given.
//   node bench/react_page/build.mjs <out-folder>
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, "..", "..", "frontend", "node_modules");
const out = process.argv[2];
if (!out) {
  console.error("usage: node bench/react_page/build.mjs <out-folder>");
  process.exit(2);
}

const { build } = await import(pathToFileURL(path.join(modules, "vite", "dist", "node", "index.js")).href);
const { default: react } = await import(pathToFileURL(path.join(modules, "@vitejs", "plugin-react", "dist", "index.js")).href);

await build({
  configFile: false,
  root: here,
  base: "/",
  logLevel: "warn",
  plugins: [react()],
  // The page's sources sit outside frontend/, so React comes from the page's own installed copy.
  resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: path.join(modules, "$1$2") }] },
  build: {
    outDir: path.resolve(out),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
  },
});
