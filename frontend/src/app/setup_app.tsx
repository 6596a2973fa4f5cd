import type { ReactNode } from "react";
import { AppFooter } from "../components/app_footer";
import { WizardCard } from "../components/wizard_card";
import { useRunningProcessGuard, type RunningProcessGuard } from "../guard/use_running_process_guard";
import { localeMessages, type Locale, type LocaleMessages } from "../i18n";
import type { UpdateInfo } from "../update/update_check";
import { PageTextsProvider } from "./page_texts";
import { usePageLocale } from "./use_page_locale";
import { useUpdateInfo } from "./use_update_info";

// What the page foundation hands to the wizard card: the current language and its texts, the
// running-process guard, and the update found at start.
export interface PageFoundation {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  t: LocaleMessages;
  guard: Pick<RunningProcessGuard, "run" | "notice">;
  updateInfo: UpdateInfo | null;
}

export interface SetupAppProps {
  // Draws the restart notice, the wizard card and the restore dialog, in this order. The guard's
  // notice is the wizard's to place because only the wizard knows when its step shows it.
  wizard?: (page: PageFoundation) => ReactNode;
}

export function SetupApp({ wizard }: SetupAppProps) {
  const [locale, setLocale] = usePageLocale();
  const updateInfo = useUpdateInfo();
  const guard = useRunningProcessGuard(locale);
  const page: PageFoundation = {
    locale,
    setLocale,
    t: localeMessages[locale],
    guard: { run: guard.run, notice: guard.notice },
    updateInfo,
  };
  return (
    <PageTextsProvider value={{ locale, t: page.t }}>
      <div className="app">
        {guard.dialog}
        {/* The wizard card mounts here; until it does, the empty card keeps the page's frame. */}
        {wizard ? wizard(page) : <WizardCard label={page.t.windowTitle} />}
        <AppFooter locale={locale} setLocale={setLocale} updateInfo={updateInfo} />
      </div>
    </PageTextsProvider>
  );
}
