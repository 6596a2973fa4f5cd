export type WizardFlow = "provider" | "mcp";
