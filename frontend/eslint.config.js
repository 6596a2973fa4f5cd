import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import globals from "globals";
import tseslint from "typescript-eslint";

const here = import.meta.dirname;

// Which way imports run between the page's folders. Each folder may use the ones below it, never
// the ones above: main.tsx puts the wizard into the page foundation, the wizard builds on the
// foundation and the parts, and the parts know nothing of either.
//
//   main.tsx
//   wizard/      setup_wizard.tsx and the first step; below it the flows: provider/, mcp/, restore/
//                (none uses another), and below those shared/
//   app/         the page foundation and its texts
//   guard/       the running-process guard
//   components/  parts of any page
//   update/, api/, i18n/, constants.ts
//
// Inside wizard/ the hooks and the logic (.ts) never import a view (.tsx): a view reads its flow,
// never the other way round. Tests and test_support/ may reach anything they test.
const layers = [
  ["src/wizard", ["src/main.tsx"]],
  ["src/app", ["src/main.tsx", "src/wizard"]],
  ["src/guard", ["src/main.tsx", "src/wizard", "src/app"]],
  ["src/components", ["src/main.tsx", "src/wizard", "src/app", "src/guard"]],
  ["src/update", ["src/main.tsx", "src/wizard", "src/app", "src/guard", "src/components", "src/api"]],
  ["src/api", ["src/main.tsx", "src/wizard", "src/app", "src/guard", "src/components", "src/update"]],
  ["src/i18n", ["src/main.tsx", "src/wizard", "src/app", "src/guard", "src/components", "src/update", "src/api"]],
  [
    "src/constants.ts",
    ["src/main.tsx", "src/wizard", "src/app", "src/guard", "src/components", "src/update", "src/api", "src/i18n"],
  ],
];
const flows = ["src/wizard/provider", "src/wizard/mcp", "src/wizard/restore"];
const wizardTop = ["src/wizard/setup_wizard.tsx", "src/wizard/tool_choice_step.tsx"];

const zones = [
  ...layers.map(([target, from]) => ({ target, from, message: "That folder stands above this one." })),
  ...flows.map((flow) => ({
    target: flow,
    from: [...wizardTop, ...flows.filter((other) => other !== flow)],
    message: "A flow uses only wizard/shared/, never another flow or the wizard around it.",
  })),
  { target: "src/wizard/shared", from: [...wizardTop, ...flows], message: "The shared parts know no flow." },
  {
    target: "src/wizard/**/*.ts",
    from: "src/wizard/**/*.tsx",
    message: "Hooks and logic never import a view; move what both need into a .ts file.",
  },
];

export default defineConfig([
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    extends: [tseslint.configs.recommended],
  },
  {
    files: ["src/**/*.{ts,tsx}", "e2e/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // The browser tests and the capture script run in Node and hand functions to the page.
    files: ["e2e/**/*.mjs", "scripts/**/*.mjs", "vite.config.ts", "eslint.config.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/test_support/**"],
    plugins: { "import-x": importX },
    settings: {
      "import-x/extensions": [".ts", ".tsx"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".json"] })],
    },
    rules: {
      "import-x/no-restricted-paths": ["error", { basePath: here, zones }],
      "import-x/no-cycle": "error",
    },
  },
]);
