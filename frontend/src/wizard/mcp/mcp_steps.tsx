import type { DetectedTool, McpConnectionStatus, McpConnectResult } from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { busyButton } from "../../components/busy_button";
import { ErrorLine } from "../../components/error_line";
import { radioGroupKeys } from "../../components/radio_group";
import { mcpClientIds, toolCatalog, type McpClientId } from "../../constants";
import type { LocaleMessages } from "../../i18n";
import { CheckingBadge, InstallLink } from "../shared/card_parts";
import { entryOf } from "../shared/detected_tools";
import { ResultStep, SummaryList } from "../shared/result_list";
import type { ResultRow } from "../shared/wizard_types";
import { hasMcpCli } from "./mcp_clients";
import type { McpFlow } from "./use_mcp_flow";

export function mcpScopeText(client: McpClientId, t: LocaleMessages): string {
  return client === "codex" ? t.mcp.codexScope : t.mcp.claudeScope;
}

export interface McpClientStepProps {
  flow: McpFlow;
  detectedTools: DetectedTool[] | null;
  previous: () => void;
}

export function McpClientStep(props: McpClientStepProps) {
  const { t } = usePageTexts();
  const { flow, detectedTools } = props;
  const isMcpChecking = flow.inspection.pending;
  const known = detectedTools !== null;
  const canContinue = hasMcpCli(detectedTools, flow.mcpClient) && flow.mcpDomain.trim() !== "" && !isMcpChecking;
  // A client without its command-line program cannot be registered, so it cannot be chosen.
  const keys = radioGroupKeys(
    mcpClientIds.map((id) => hasMcpCli(detectedTools, id)),
    mcpClientIds.indexOf(flow.mcpClient),
    (index) => flow.chooseClient(mcpClientIds[index]),
  );
  return (
    <>
      <div className="mcp-client-grid" role="radiogroup" aria-label={t.mcp.clientGroupLabel}>
        {mcpClientIds.map((id, index) => {
          const entry = entryOf(detectedTools, id);
          const hasCli = entry?.cliInstalled === true;
          const appOnly = !hasCli && entry?.appInstalled === true;
          const checked = flow.mcpClient === id;
          const choose = () => {
            if (hasCli) flow.chooseClient(id);
          };
          let badge;
          if (!known) badge = <CheckingBadge pulsing={false} />;
          else if (hasCli) badge = <span className="badge badge-ok">{t.installed(entry?.version ?? null)}</span>;
          else badge = <span className="badge badge-warn">{appOnly ? t.cliRequiredForMcp : t.notInstalled}</span>;
          return (
            <div
              key={id}
              className={`tool-card${checked ? " selected" : ""}${hasCli ? "" : " disabled"}`}
              role="radio"
              aria-checked={checked}
              aria-disabled={hasCli ? undefined : true}
              tabIndex={keys.tabIndex(index)}
              data-client={id}
              onClick={choose}
              onKeyDown={keys.onKeyDown(index)}
            >
              <span className="tool-card-top">
                <span className="tool-name">{toolCatalog[id].label}</span>
                {badge}
              </span>
              <span className="tool-desc">{mcpScopeText(id, t)}</span>
              {!hasCli && known ? <InstallLink tool={id} /> : null}
            </div>
          );
        })}
      </div>
      <div className="form mcp-form">
        <div className="field">
          <label className="field-label" htmlFor="mcp-domain-input">
            {t.mcp.domainLabel}
          </label>
          <input
            id="mcp-domain-input"
            type="text"
            spellCheck={false}
            autoComplete="off"
            placeholder={t.mcp.domainPlaceholder}
            aria-describedby={flow.mcpError ? "mcp-domain-help mcp-error" : "mcp-domain-help"}
            aria-invalid={flow.mcpError ? true : undefined}
            value={flow.mcpDomain}
            onChange={(event) => flow.editDomain(event.target.value)}
          />
          <small id="mcp-domain-help" className="field-help">
            {t.mcp.domainHelp}
          </small>
        </div>
      </div>
      <ErrorLine id="mcp-error" text={flow.mcpError} />
      <div className="actions">
        <button type="button" className="btn" disabled={isMcpChecking} onClick={props.previous}>
          {t.previous}
        </button>
        {/* Next keeps the focus while the inspection runs: it is only marked disabled. */}
        <button type="button" className="btn btn-primary" {...busyButton(canContinue, flow.inspect)}>
          {isMcpChecking ? t.mcp.checking : t.next}
        </button>
      </div>
    </>
  );
}

export interface McpSummaryStepProps {
  flow: McpFlow;
  inspection: McpConnectionStatus;
  previous: () => void;
}

export function McpSummaryStep(props: McpSummaryStepProps) {
  const { t } = usePageTexts();
  const { flow, inspection } = props;
  const isMcpConnecting = flow.connection.pending;
  const unsupported = inspection.state === "unsupported";
  const rows: Array<[string, string]> = [
    [t.mcp.summaryClient, toolCatalog[flow.mcpClient].label],
    [t.mcp.summaryUrl, inspection.normalizedUrl],
    [t.mcp.summaryScope, mcpScopeText(flow.mcpClient, t)],
  ];
  return (
    <>
      <SummaryList rows={rows} />
      <div className="info-box">{flow.mcpClient === "codex" ? t.mcp.oauthInfo : t.mcp.claudeInfo}</div>
      {inspection.state === "different" && inspection.existingUrl ? (
        <div className="mcp-warning" role="status">
          <strong>{t.mcp.existingConnection}</strong> {inspection.existingUrl}
        </div>
      ) : null}
      <ErrorLine text={unsupported ? t.mcp.existingUnsupported : null} />
      <ErrorLine text={flow.mcpError} />
      <div className="actions">
        <button type="button" className="btn" disabled={isMcpConnecting} onClick={props.previous}>
          {t.previous}
        </button>
        <button type="button" className="btn btn-primary" disabled={isMcpConnecting || unsupported} onClick={flow.connect}>
          {isMcpConnecting ? t.mcp.connecting : t.mcp.connectButton}
        </button>
      </div>
    </>
  );
}

export function mcpResultRows(result: McpConnectResult, client: McpClientId, t: LocaleMessages): ResultRow[] {
  const status =
    result.status === "added"
      ? t.mcp.statusAdded
      : result.status === "alreadyConfigured"
        ? t.mcp.statusExisting
        : result.status === "replaced"
          ? t.mcp.statusReplaced
          : "";
  return [
    { kind: "ok", label: t.mcp.resultConnection, value: result.url, sub: status },
    { kind: "info", label: t.mcp.resultScope, value: mcpScopeText(client, t) },
    ...result.notes.map((note): ResultRow => ({ kind: "info", label: t.resultInfo, value: note })),
  ];
}

export interface McpResultStepProps {
  mcpClient: McpClientId;
  result: McpConnectResult;
  configureAnother: () => void;
}

export function McpResultStep({ mcpClient, result, configureAnother }: McpResultStepProps) {
  const { t } = usePageTexts();
  return <ResultStep rows={mcpResultRows(result, mcpClient, t)} configureAnother={configureAnother} />;
}
