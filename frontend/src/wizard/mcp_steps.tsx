import type { DetectedTool, McpConnectionStatus, McpConnectResult } from "../api/commands";
import { mcpClientIds, toolCatalog, type McpClientId } from "../constants";
import type { LocaleMessages } from "../i18n";
import { usePageTexts } from "../app/page_texts";
import { radioGroupKeys } from "../components/radio_group";
import { CheckingBadge, entryOf, InstallLink } from "./card_parts";
import { ResultList } from "./provider_steps";
import type { ResultRow } from "./result_rows";

export function mcpScopeText(client: McpClientId, t: LocaleMessages): string {
  return client === "codex" ? t.mcp.codexScope : t.mcp.claudeScope;
}

export function hasMcpCli(detectedTools: DetectedTool[] | null, client: McpClientId): boolean {
  return entryOf(detectedTools, client)?.cliInstalled === true;
}

export interface McpClientStepProps {
  detectedTools: DetectedTool[] | null;
  mcpClient: McpClientId;
  mcpDomain: string;
  mcpError: string | null;
  isMcpChecking: boolean;
  chooseClient: (client: McpClientId) => void;
  editDomain: (text: string) => void;
  previous: () => void;
  inspect: () => void;
}

export function McpClientStep(props: McpClientStepProps) {
  const { t } = usePageTexts();
  const { detectedTools } = props;
  const known = detectedTools !== null;
  const canContinue =
    hasMcpCli(detectedTools, props.mcpClient) && props.mcpDomain.trim() !== "" && !props.isMcpChecking;
  // A client without its command-line program cannot be registered, so it cannot be chosen.
  const keys = radioGroupKeys(
    mcpClientIds.map((id) => hasMcpCli(detectedTools, id)),
    mcpClientIds.indexOf(props.mcpClient),
    (index) => props.chooseClient(mcpClientIds[index]),
  );
  return (
    <>
      <div className="mcp-client-grid" role="radiogroup" aria-label={t.mcp.clientGroupLabel}>
        {mcpClientIds.map((id, index) => {
          const entry = entryOf(detectedTools, id);
          const hasCli = entry?.cliInstalled === true;
          const appOnly = !hasCli && entry?.appInstalled === true;
          const checked = props.mcpClient === id;
          const choose = () => {
            if (hasCli) props.chooseClient(id);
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
            value={props.mcpDomain}
            onChange={(event) => props.editDomain(event.target.value)}
          />
          <small className="field-help">{t.mcp.domainHelp}</small>
        </div>
      </div>
      {props.mcpError ? <p className="error">{props.mcpError}</p> : null}
      <div className="actions">
        <button type="button" className="btn" disabled={props.isMcpChecking} onClick={props.previous}>
          {t.previous}
        </button>
        <button type="button" className="btn btn-primary" disabled={!canContinue} onClick={props.inspect}>
          {props.isMcpChecking ? t.mcp.checking : t.next}
        </button>
      </div>
    </>
  );
}

export interface McpSummaryStepProps {
  mcpClient: McpClientId;
  inspection: McpConnectionStatus;
  mcpError: string | null;
  isMcpConnecting: boolean;
  previous: () => void;
  connect: () => void;
}

export function McpSummaryStep(props: McpSummaryStepProps) {
  const { t } = usePageTexts();
  const { inspection } = props;
  const unsupported = inspection.state === "unsupported";
  const rows: Array<[string, string]> = [
    [t.mcp.summaryClient, toolCatalog[props.mcpClient].label],
    [t.mcp.summaryUrl, inspection.normalizedUrl],
    [t.mcp.summaryScope, mcpScopeText(props.mcpClient, t)],
  ];
  return (
    <>
      <div className="summary">
        {rows.map(([key, value]) => (
          <div className="summary-row" key={key}>
            <span className="summary-key">{key}</span>
            <span className="summary-val">{value}</span>
          </div>
        ))}
      </div>
      <div className="info-box">{props.mcpClient === "codex" ? t.mcp.oauthInfo : t.mcp.claudeInfo}</div>
      {inspection.state === "different" && inspection.existingUrl ? (
        <div className="mcp-warning" role="status">
          <strong>{t.mcp.existingConnection}</strong> {inspection.existingUrl}
        </div>
      ) : null}
      {unsupported ? <p className="error">{t.mcp.existingUnsupported}</p> : null}
      {props.mcpError ? <p className="error">{props.mcpError}</p> : null}
      <div className="actions">
        <button type="button" className="btn" disabled={props.isMcpConnecting} onClick={props.previous}>
          {t.previous}
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={props.isMcpConnecting || unsupported}
          onClick={props.connect}
        >
          {props.isMcpConnecting ? t.mcp.connecting : t.mcp.connectButton}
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
  return (
    <>
      <ResultList rows={mcpResultRows(result, mcpClient, t)} />
      <div className="actions center">
        <button type="button" className="btn btn-primary" onClick={configureAnother}>
          {t.configureAnother}
        </button>
      </div>
    </>
  );
}
