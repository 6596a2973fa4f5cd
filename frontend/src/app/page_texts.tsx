import { createContext, useContext } from "react";
import type { Locale, LocaleMessages } from "../i18n";

// The page's language and its texts, for every component under the root: they change together
// when the footer's switch is pressed.
export interface PageTexts {
  locale: Locale;
  t: LocaleMessages;
}

const PageTextsContext = createContext<PageTexts | null>(null);

export const PageTextsProvider = PageTextsContext.Provider;

export function usePageTexts(): PageTexts {
  const texts = useContext(PageTextsContext);
  if (texts === null) throw new Error("usePageTexts needs a PageTextsProvider above it");
  return texts;
}
