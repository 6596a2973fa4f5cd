import type { ToolId } from "../../constants";

// Verification answers arrive in any order; only the answer of the latest run may fill the model
// list, and an edit of the endpoint or key outdates every run that is still out.
export class ModelRequestGuard {
  private generation = 0;
  private ids: string[] = [];

  invalidate(): void {
    this.generation += 1;
    this.ids = [];
  }

  begin(): number {
    this.invalidate();
    return this.generation;
  }

  isCurrent(generation: number): boolean {
    return generation === this.generation;
  }

  accept(generation: number, ids: readonly string[]): boolean {
    if (!this.isCurrent(generation)) return false;
    this.ids = [...ids];
    return true;
  }

  models(): string[] {
    return [...this.ids];
  }
}

// Codex ids may carry a provider prefix ("azure/gpt-4o"), so every part between slashes counts;
// "gpt" must stand alone or be followed by a separator, which keeps "gpt4o" and "chatgpt-…" out.
function isGptPart(part: string): boolean {
  if (!part.startsWith("gpt")) return false;
  const next = part.charAt(3);
  return next === "" || next === "-" || next === "_" || next === ".";
}

export function isPreferredModel(tool: ToolId, id: string): boolean {
  const lower = id.toLowerCase();
  if (tool === "claude") return lower.includes("sonnet");
  if (tool === "codex") return lower.split("/").some(isGptPart);
  return false;
}

// With a non-empty list the answer is always one of its ids; without one the user's own text
// (saved first, then current) is kept so that a free-text model is not lost.
export function pickModel(tool: ToolId, list: readonly string[], saved: string | undefined, current: string | undefined): string {
  if (saved && list.includes(saved)) return saved;
  if (current && list.includes(current)) return current;
  const preferred = list.find((id) => isPreferredModel(tool, id));
  if (preferred !== undefined) return preferred;
  if (list.length > 0) return list[0];
  if (saved !== undefined) return saved;
  if (current !== undefined) return current;
  return "";
}
