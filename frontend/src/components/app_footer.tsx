import { openExternalUrl } from "../api/shell";
import { appVersion, homepageUrl } from "../constants";
import { localeMessages, type Locale } from "../i18n";
import type { UpdateInfo } from "../update/update_check";

export interface AppFooterProps {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  updateInfo: UpdateInfo | null;
}

function openIgnoringFailure(url: string) {
  // Nothing useful can be shown when the browser does not open; the page stays as it is.
  openExternalUrl(url).catch(() => undefined);
}

export function AppFooter({ locale, setLocale, updateInfo }: AppFooterProps) {
  const t = localeMessages[locale];
  return (
    <footer className="app-footer">
      <div className="footer-row" role="group" aria-label={t.languageLabel}>
        <span>{t.languageLabel}</span>
        <span className="language-switch">
          <button type="button" lang="ko" aria-pressed={locale === "ko"} onClick={() => setLocale("ko")}>
            {t.korean}
          </button>
          <span aria-hidden="true">|</span>
          <button type="button" lang="en" aria-pressed={locale === "en"} onClick={() => setLocale("en")}>
            {t.english}
          </button>
        </span>
      </div>
      <div className="footer-row">
        <button type="button" className="homepage-link" title={t.homepageTitle} onClick={() => openIgnoringFailure(homepageUrl)}>
          {`${t.homepageLabel} ↗`}
        </button>
        <span className="footer-divider" aria-hidden="true">
          ·
        </span>
        <span className="app-version">{t.versionLabel(appVersion)}</span>
        {updateInfo && (
          <>
            <span className="footer-divider" aria-hidden="true">
              ·
            </span>
            <button
              type="button"
              className="update-link"
              title={t.updateAvailableTitle}
              onClick={() => openIgnoringFailure(updateInfo.downloadUrl)}
            >
              {t.updateAvailable(updateInfo.version)}
            </button>
          </>
        )}
      </div>
    </footer>
  );
}
