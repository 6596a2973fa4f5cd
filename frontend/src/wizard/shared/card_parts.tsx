import type { MouseEvent } from "react";
import type { DetectedTool } from "../../api/commands";
import { openExternalUrl } from "../../api/shell";
import { usePageTexts } from "../../app/page_texts";
import { toolCatalog, type ToolId } from "../../constants";

export function CheckingBadge({ pulsing }: { pulsing: boolean }) {
  const { t } = usePageTexts();
  return (
    <span className="badge badge-muted">
      {pulsing ? <span className="badge-dot" /> : null}
      {t.checking}
    </span>
  );
}

// The tool's badge on the provider cards and in the restore dialog: which of CLI and app exist.
export function SurfaceBadge({ entry, known }: { entry?: DetectedTool; known: boolean }) {
  const { t } = usePageTexts();
  if (!known) return <CheckingBadge pulsing />;
  if (entry?.installed) {
    return (
      <span className="badge badge-ok">
        {t.surfaceStatus({ cli: entry.cliInstalled === true, app: entry.appInstalled === true, version: entry.version ?? null })}
      </span>
    );
  }
  return <span className="badge badge-warn">{t.notInstalled}</span>;
}

// Opening the install page must not choose the card it sits on.
export function InstallLink({ tool }: { tool: ToolId }) {
  const { t } = usePageTexts();
  const open = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    openExternalUrl(toolCatalog[tool].installUrl).catch(() => undefined);
  };
  return (
    <button type="button" className="install-link" onClick={open} onKeyDown={(event) => event.stopPropagation()}>
      {t.openInstallPage}
    </button>
  );
}
