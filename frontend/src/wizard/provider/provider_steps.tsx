import type { SetupResult } from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { busyButton } from "../../components/busy_button";
import { ErrorLine } from "../../components/error_line";
import { toolCatalog } from "../../constants";
import { ResultStep, SummaryList } from "../shared/result_list";
import { EyeIcon, EyeOffIcon } from "./icons";
import { buildResultRows } from "./result_rows";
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
  // After a failed verification the endpoint and key are marked invalid and tied to its message.
  const verifyFailed = verifyResult !== null && !verifyResult.ok;
  const invalid = verifyFailed ? true : undefined;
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
            aria-describedby={verifyFailed ? "endpoint-help verify-result" : "endpoint-help"}
            aria-invalid={invalid}
            value={flow.endpointInput}
            onChange={(event) => flow.editEndpoint(event.target.value)}
          />
          <small id="endpoint-help" className="field-help">
            {t.endpointHelp}
          </small>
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
              aria-describedby={verifyFailed ? "verify-result" : undefined}
              aria-invalid={invalid}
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
            {/* The button keeps the focus while it works: it is only marked disabled. */}
            <button
              type="button"
              className="btn"
              aria-describedby={verifyResult === null && !isVerifying ? "verify-hint" : undefined}
              {...busyButton(canVerify, flow.runVerification)}
            >
              {isVerifying ? t.verifying : t.verifyButton}
            </button>
            {/* Always in the page, so that its new text is announced when an answer comes. */}
            <span id="verify-result" role="status">
              {verifyResult ? (
                verifyResult.ok ? (
                  <span className="verify-ok">{`✓ ${verifyResult.detail}`}</span>
                ) : (
                  <span className="verify-fail">{verifyResult.detail}</span>
                )
              ) : null}
            </span>
          </div>
          {verifyResult === null && !isVerifying ? (
            <small id="verify-hint" className="field-help">
              {t.verifyHint}
            </small>
          ) : null}
        </div>
        <div className="field">
          <label className="field-label" htmlFor="model-input">
            {t.modelLabel}
          </label>
          {modelOptions.length > 0 ? (
            <>
              <select
                id="model-input"
                aria-describedby="model-help"
                value={flow.modelInput}
                onChange={(event) => flow.setModel(event.target.value)}
              >
                {modelOptions.map((id) => (
                  <option key={id} value={id}>
                    {id}
                  </option>
                ))}
              </select>
              <small id="model-help" className="field-help">
                {t.modelsFound(modelOptions.length)}
              </small>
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
              aria-describedby="codex-auth-help"
              checked={flow.requiresOpenaiAuth}
              onChange={(event) => flow.setRequiresOpenaiAuth(event.target.checked)}
            />
            <span className="codex-auth-copy">
              <span className="codex-auth-label">{t.codexAuthLabel}</span>
              <small id="codex-auth-help" className="field-help">
                {t.codexAuthHelp}
              </small>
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
      <ErrorLine text={flow.apply.error} />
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

export interface ProviderResultStepProps {
  applyResult: SetupResult;
  configureAnother: () => void;
}

export function ProviderResultStep({ applyResult, configureAnother }: ProviderResultStepProps) {
  const { t } = usePageTexts();
  return <ResultStep rows={buildResultRows(applyResult, t)} configureAnother={configureAnother} />;
}
