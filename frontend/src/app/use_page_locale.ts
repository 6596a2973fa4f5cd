import { useEffect, useState } from "react";
import { applyDocumentLocale, syncWindowTitle } from "../api/shell";
import { localeStorageKey } from "../constants";
import { localeMessages, resolveInitialLocale, type Locale } from "../i18n";

function readStoredLocale(): string | null {
  try {
    return window.localStorage.getItem(localeStorageKey);
  } catch {
    // Storage can be switched off; the system language decides then.
    return null;
  }
}

function storeLocale(locale: Locale) {
  try {
    window.localStorage.setItem(localeStorageKey, locale);
  } catch {
    // Without storage the language is simply resolved again at the next start.
  }
}

export function initialPageLocale(): Locale {
  return resolveInitialLocale(readStoredLocale(), navigator.languages, navigator.language);
}

// The language resolved at the first start is stored at once, so a later change of the system
// language does not move the page; only the footer's switch does.
export function usePageLocale(): [Locale, (locale: Locale) => void] {
  const [locale, setLocale] = useState<Locale>(initialPageLocale);
  useEffect(() => {
    storeLocale(locale);
    const title = localeMessages[locale].windowTitle;
    applyDocumentLocale(document, locale, title);
    syncWindowTitle(title).catch(() => undefined);
  }, [locale]);
  return [locale, setLocale];
}
