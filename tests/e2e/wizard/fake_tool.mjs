// Stands in for the claude, codex and opencode programs: prints a fixed version and Codex's
// template catalog, and keeps MCP registrations in the files the real programs use. Every call is
// appended to the log named by FAKE_TOOL_LOG.
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [tool, ...args] = process.argv.slice(2);
const home = process.env.HOME;
if (process.env.FAKE_TOOL_LOG) appendFileSync(process.env.FAKE_TOOL_LOG, `${JSON.stringify([tool, ...args])}\n`);

const versions = { claude: "2.1.300 (Claude Code)", codex: "codex-cli 0.77.0", opencode: "1.0.150" };
const joined = args.join(" ");

if (joined === "--version") {
  process.stdout.write(`${versions[tool]}\n`);
  process.exit(0);
}

if (tool === "codex" && joined === "debug models --bundled") {
  const template = {
    models: [
      {
        slug: "gpt-5",
        display_name: "GPT-5",
        context_window: 272000,
        supported_reasoning_levels: [
          { effort: "low", description: "Fast" },
          { effort: "medium", description: "Balanced" },
          { effort: "high", description: "Deep" },
        ],
      },
    ],
  };
  process.stdout.write(JSON.stringify(template));
  process.exit(0);
}

function claudeServers(update) {
  const file = path.join(home, ".claude.json");
  const document = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  document.mcpServers = update(document.mcpServers ?? {});
  writeFileSync(file, `${JSON.stringify(document, null, 2)}\n`);
}

if (tool === "claude" && joined.startsWith("mcp add --transport http --scope user lumetra ")) {
  const url = args[args.length - 1];
  claudeServers((servers) => {
    if (servers.lumetra) {
      process.stderr.write("MCP server lumetra already exists in user config\n");
      process.exit(1);
    }
    return { ...servers, lumetra: { type: "http", url } };
  });
  process.exit(0);
}

if (tool === "claude" && joined === "mcp remove --scope user lumetra") {
  claudeServers(({ lumetra, ...others }) => others);
  process.exit(0);
}

if (tool === "codex" && args[0] === "mcp" && args[1] === "add" && args[2] === "lumetra" && args[3] === "--url") {
  const folder = process.env.CODEX_HOME ?? path.join(home, ".codex");
  const file = path.join(folder, "config.toml");
  mkdirSync(folder, { recursive: true });
  const lines = existsSync(file) ? readFileSync(file, "utf8").split("\n") : [];
  // Drops an earlier [mcp_servers.lumetra] table, then appends the new one.
  const kept = [];
  let skipping = false;
  for (const line of lines) {
    if (/^\s*\[/.test(line)) skipping = /^\s*\[mcp_servers\.lumetra\]\s*$/.test(line);
    if (!skipping) kept.push(line);
  }
  const text = kept.join("\n").replace(/\n*$/, "\n");
  writeFileSync(file, `${text}\n[mcp_servers.lumetra]\nurl = ${JSON.stringify(args[4])}\n`);
  process.exit(0);
}

process.stderr.write(`fake ${tool}: unexpected arguments: ${joined}\n`);
process.exit(2);
