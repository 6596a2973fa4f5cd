import type { SetupResult, VerifyResult } from "../api/commands";
import { toolCatalog, type ToolId } from "../constants";
import { usePageTexts } from "../app/page_texts";
import { EyeIcon, EyeOffIcon } from "./icons";
import { buildResultRows, type ResultRow } from "./result_rows";

export interface ProviderConnectionStepProps {
  selectedTool: ToolId;
  endpointInput: string;
  apiKeyInput: string;
  showApiKey: boolean;
  modelInput: string;
  modelOptions: string[];
  requiresOpenaiAuth: boolean;
  isVerifying: boolean;
  verifyResult: VerifyResult | null;
  editEndpoint: (text: string) => void;
  editApiKey: (text: string) => void;
  toggleApiKey: () => void;
  setModel: (model: string) => void;
  setRequiresOpenaiAuth: (value: boolean) => void;
  runVerification: () => void;
  previous: () => void;
  next: () => void;
}

export function ProviderConnectionStep(props: ProviderConnectionStepProps) {
  const { t } = usePageTexts();
  const { verifyResult, isVerifying, modelOptions } = props;
  const endpoint = props.endpointInput.trim();
  const apiKey = props.apiKeyInput.trim();
  const canVerify = !isVerifying && endpoint !== "" && apiKey !== "";
  const canContinue =
    endpoint !== "" &&
    apiKey !== "" &&
    props.modelInput.trim() !== "" &&
    !isVerifying &&
    (verifyResult === null || verifyResult.ok);
  return (
    <>
      <div className="form">
        <div className="field">
          <label className="field-label" htmlFor="endpoint-input">
            {t.endpointLabel}
          </label>
          <input
            id="endpoint-input"
            type="text"
            spellCheck={false}
            autoComplete="off"
            placeholder="https://gateway.example.com"
            value={props.endpointInput}
            onChange={(event) => props.editEndpoint(event.target.value)}
          />
          <small className="field-help">{t.endpointHelp}</small>
        </div>
        <div className="field">
          <label className="field-label" htmlFor="api-key-input">
            {t.apiKeyLabel}
          </label>
          <div className="input-with-icon">
            <input
              id="api-key-input"
              type={props.showApiKey ? "text" : "password"}
              spellCheck={false}
              autoComplete="off"
              placeholder="sk-…"
              value={props.apiKeyInput}
              onChange={(event) => props.editApiKey(event.target.value)}
            />
            <button
              type="button"
              className="input-icon-btn"
              aria-label={t.apiKeyToggle(props.showApiKey)}
              title={t.apiKeyToggle(props.showApiKey)}
              aria-pressed={props.showApiKey}
              onClick={props.toggleApiKey}
            >
              {props.showApiKey ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          </div>
        </div>
        <div className="field">
          <div className="verify-row">
            <button type="button" className="btn" disabled={!canVerify} onClick={props.runVerification}>
              {isVerifying ? t.verifying : t.verifyButton}
            </button>
            {verifyResult ? (
              verifyResult.ok ? (
                <span className="verify-ok">{`✓ ${verifyResult.detail}`}</span>
              ) : (
                <span className="verify-fail">{verifyResult.detail}</span>
              )
            ) : null}
          </div>
          {verifyResult === null && !isVerifying ? <small className="field-help">{t.verifyHint}</small> : null}
        </div>
        <div className="field">
          <label className="field-label" htmlFor="model-input">
            {t.modelLabel}
          </label>
          {modelOptions.length > 0 ? (
            <>
              <select id="model-input" value={props.modelInput} onChange={(event) => props.setModel(event.target.value)}>
                {modelOptions.map((id) => (
                  <option key={id} value={id}>
                    {id}
                  </option>
                ))}
              </select>
              <small className="field-help">{t.modelsFound(modelOptions.length)}</small>
            </>
          ) : (
            <input
              id="model-input"
              type="text"
              spellCheck={false}
              autoComplete="off"
              placeholder={t.modelPlaceholder}
              value={props.modelInput}
              onChange={(event) => props.setModel(event.target.value)}
            />
          )}
        </div>
        {props.selectedTool === "codex" ? (
          <label className="codex-auth-option">
            <input
              type="checkbox"
              checked={props.requiresOpenaiAuth}
              onChange={(event) => props.setRequiresOpenaiAuth(event.target.checked)}
            />
            <span className="codex-auth-copy">
              <span className="codex-auth-label">{t.codexAuthLabel}</span>
              <small className="field-help">{t.codexAuthHelp}</small>
            </span>
          </label>
        ) : null}
      </div>
      <div className="actions">
        <button type="button" className="btn" onClick={props.previous}>
          {t.previous}
        </button>
        <button type="button" className="btn btn-primary" disabled={!canContinue} onClick={props.next}>
          {t.next}
        </button>
      </div>
    </>
  );
}

// Only the last four characters of the key are ever drawn.
export function maskedKey(key: string): string {
  return `••••••${key.slice(-4)}`;
}

export interface ProviderSummaryStepProps {
  selectedTool: ToolId;
  endpoint: string;
  model: string;
  apiKey: string;
  requiresOpenaiAuth: boolean;
  isApplying: boolean;
  applyError: string | null;
  previous: () => void;
  apply: () => void;
}

export function ProviderSummaryStep(props: ProviderSummaryStepProps) {
  const { t } = usePageTexts();
  const rows: Array<[string, string]> = [
    [t.summaryTool, toolCatalog[props.selectedTool].label],
    [t.summaryEndpoint, props.endpoint],
    [t.summaryModel, props.model],
    [t.summaryApiKey, maskedKey(props.apiKey)],
  ];
  if (props.selectedTool === "codex") {
    rows.push([t.summaryCodexAuth, props.requiresOpenaiAuth ? t.codexAuthEnabled : t.codexAuthDisabled]);
  }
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
      <div className="info-box">
        {t.backupInfoBefore}
        <strong>.lumetra.bak</strong>
        {t.backupInfoAfter}
      </div>
      {props.applyError ? <p className="error">{props.applyError}</p> : null}
      <div className="actions">
        <button type="button" className="btn" disabled={props.isApplying} onClick={props.previous}>
          {t.previous}
        </button>
        <button type="button" className="btn btn-primary" disabled={props.isApplying} onClick={props.apply}>
          {props.isApplying ? t.applying : t.applyButton}
        </button>
      </div>
    </>
  );
}

export function ResultList({ rows }: { rows: ResultRow[] }) {
  return (
    <div className="result-list">
      {rows.map((row, i) => (
        <div className="result-card" key={i}>
          <span className={`result-icon ${row.kind}`} aria-hidden="true">
            {row.kind === "ok" ? "✓" : "i"}
          </span>
          <div className="result-body">
            <div className="result-label">{row.label}</div>
            <div className="result-value">{row.value}</div>
            {row.sub !== undefined ? <div className="result-sub">{row.sub}</div> : null}
          </div>
        </div>
      ))}
    </div>
  );
}

export interface ProviderResultStepProps {
  applyResult: SetupResult;
  configureAnother: () => void;
}

export function ProviderResultStep({ applyResult, configureAnother }: ProviderResultStepProps) {
  const { t } = usePageTexts();
  return (
    <>
      <ResultList rows={buildResultRows(applyResult, t)} />
      <div className="actions center">
        <button type="button" className="btn btn-primary" onClick={configureAnother}>
          {t.configureAnother}
        </button>
      </div>
    </>
  );
}
