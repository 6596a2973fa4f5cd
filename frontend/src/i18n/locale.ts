export const locales = ["ko", "en"] as const;
export type Locale = (typeof locales)[number];

export function isLocale(value: unknown): value is Locale {
  return value === "ko" || value === "en";
}

// The same rule runs inline in index.html before the page script loads; keep the two in step.
export function resolveInitialLocale(
  stored: unknown,
  languages: readonly string[] | null | undefined,
  language: string | null | undefined,
): Locale {
  if (isLocale(stored)) return stored;
  const first = (languages && languages.length > 0 ? languages[0] : language) ?? "";
  return String(first).split("-")[0].toLowerCase() === "ko" ? "ko" : "en";
}
