import type { SetupResult } from "../api/commands";
import { toolCatalog } from "../constants";
import { usePageTexts } from "../app/page_texts";
import { EyeIcon, EyeOffIcon } from "./icons";
import { buildResultRows, type ResultRow } from "./result_rows";
import type { ProviderFlow } from "./use_provider_flow";

export interface ProviderConnectionStepProps {
  flow: ProviderFlow;
  previous: () => void;
  next: () => void;
}

export function ProviderConnectionStep(props: ProviderConnectionStepProps) {
  const { t } = usePageTexts();
  const { flow } = props;
  const { modelOptions } = flow;
  const verifyResult = flow.verification.answer;
  const isVerifying = flow.verification.pending;
  const endpoint = flow.endpointInput.trim();
  const apiKey = flow.apiKeyInput.trim();
  const canVerify = !isVerifying && endpoint !== "" && apiKey !== "";
  const canContinue =
    endpoint !== "" &&
    apiKey !== "" &&
    flow.modelInput.trim() !== "" &&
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
            value={flow.endpointInput}
            onChange={(event) => flow.editEndpoint(event.target.value)}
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
              type={flow.showApiKey ? "text" : "password"}
              spellCheck={false}
              autoComplete="off"
              placeholder="sk-…"
              value={flow.apiKeyInput}
              onChange={(event) => flow.editApiKey(event.target.value)}
            />
            <button
              type="button"
              className="input-icon-btn"
              aria-label={t.apiKeyToggle(flow.showApiKey)}
              title={t.apiKeyToggle(flow.showApiKey)}
              aria-pressed={flow.showApiKey}
              onClick={flow.toggleApiKey}
            >
              {flow.showApiKey ? <EyeOffIcon /> : <EyeIcon />}
            </button>
          </div>
        </div>
        <div className="field">
          <div className="verify-row">
            <button type="button" className="btn" disabled={!canVerify} onClick={flow.runVerification}>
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
              <select id="model-input" value={flow.modelInput} onChange={(event) => flow.setModel(event.target.value)}>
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
              value={flow.modelInput}
              onChange={(event) => flow.setModel(event.target.value)}
            />
          )}
        </div>
        {flow.selectedTool === "codex" ? (
          <label className="codex-auth-option">
            <input
              type="checkbox"
              checked={flow.requiresOpenaiAuth}
              onChange={(event) => flow.setRequiresOpenaiAuth(event.target.checked)}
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
  flow: ProviderFlow;
  previous: () => void;
}

export function ProviderSummaryStep(props: ProviderSummaryStepProps) {
  const { t } = usePageTexts();
  const { flow } = props;
  const isApplying = flow.apply.pending;
  const rows: Array<[string, string]> = [
    [t.summaryTool, toolCatalog[flow.selectedTool].label],
    [t.summaryEndpoint, flow.endpointInput.trim()],
    [t.summaryModel, flow.modelInput.trim()],
    [t.summaryApiKey, maskedKey(flow.apiKeyInput.trim())],
  ];
  if (flow.selectedTool === "codex") {
    rows.push([t.summaryCodexAuth, flow.requiresOpenaiAuth ? t.codexAuthEnabled : t.codexAuthDisabled]);
  }
  return (
    <>
      <SummaryList rows={rows} />
      <div className="info-box">
        {t.backupInfoBefore}
        <strong>.lumetra.bak</strong>
        {t.backupInfoAfter}
      </div>
      {flow.apply.error ? <p className="error">{flow.apply.error}</p> : null}
      <div className="actions">
        <button type="button" className="btn" disabled={isApplying} onClick={props.previous}>
          {t.previous}
        </button>
        <button type="button" className="btn btn-primary" disabled={isApplying} onClick={flow.runApply}>
          {isApplying ? t.applying : t.applyButton}
        </button>
      </div>
    </>
  );
}

// The review step's key and value rows.
export function SummaryList({ rows }: { rows: Array<[key: string, value: string]> }) {
  return (
    <div className="summary">
      {rows.map(([key, value]) => (
        <div className="summary-row" key={key}>
          <span className="summary-key">{key}</span>
          <span className="summary-val">{value}</span>
        </div>
      ))}
    </div>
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

// The last step of either flow: what was done, and the way back to the start.
export function ResultStep({ rows, configureAnother }: { rows: ResultRow[]; configureAnother: () => void }) {
  const { t } = usePageTexts();
  return (
    <>
      <ResultList rows={rows} />
      <div className="actions center">
        <button type="button" className="btn btn-primary" onClick={configureAnother}>
          {t.configureAnother}
        </button>
      </div>
    </>
  );
}

export function ProviderResultStep({ applyResult, configureAnother }: ProviderResultStepProps) {
  const { t } = usePageTexts();
  return <ResultStep rows={buildResultRows(applyResult, t)} configureAnother={configureAnother} />;
}
