import { useEffect, useRef, useState } from "react";
import {
  applySetup,
  connectMcp,
  detectTools,
  inspectMcpConnection,
  loadSavedKey,
  loadSettings,
  restoreSetup,
  verifyEndpoint,
  type DetectedTool,
  type McpConnectionStatus,
  type McpConnectResult,
  type SetupInput,
  type SetupResult,
  type VerifyResult,
} from "../api/commands";
import type { PageFoundation } from "../app/setup_app";
import { isToolId, mcpClientIds, toolCatalog, type McpClientId, type ToolId } from "../constants";
import { mcpErrorMessage } from "./mcp_error";
import { hasMcpCli, McpClientStep, McpResultStep, McpSummaryStep } from "./mcp_steps";
import { ModelRequestGuard, pickModel } from "./model_choice";
import { ProviderConnectionStep, ProviderResultStep, ProviderSummaryStep } from "./provider_steps";
import { RestoreDialog } from "./restore_dialog";
import { Stepper } from "./stepper";
import { ToolChoiceStep } from "./tool_choice_step";
import type { WizardFlow } from "./wizard_types";

// Commands fail with plain texts; anything else is turned into one so that it can be shown.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === null || failure === undefined) return "";
  return String(failure);
}

function isMcpClientId(value: unknown): value is McpClientId {
  return typeof value === "string" && (mcpClientIds as readonly string[]).includes(value);
}

export interface SetupWizardProps {
  page: PageFoundation;
}

// The wizard card with both flows, the restart notice above it and the restore dialog below it.
// All of the wizard's state lives here; the page foundation supplies language and guard.
export function SetupWizard({ page }: SetupWizardProps) {
  const { locale, t, guard } = page;

  const [stepIndex, setStepIndex] = useState(0);
  const [wizardFlow, setWizardFlow] = useState<WizardFlow>("provider");
  const [detectedTools, setDetectedTools] = useState<DetectedTool[] | null>(null);
  const [selectedTool, setSelectedTool] = useState<ToolId>("claude");
  const [endpointInput, setEndpointInput] = useState("");
  const [apiKeyInput, setApiKeyInput] = useState("");
  const [showApiKey, setShowApiKey] = useState(false);
  const [modelInput, setModelInput] = useState("");
  const [modelsByTool, setModelsByTool] = useState<Record<string, string>>({});
  const [requiresOpenaiAuth, setRequiresOpenaiAuth] = useState(true);
  const [isVerifying, setIsVerifying] = useState(false);
  const [verifyResult, setVerifyResult] = useState<VerifyResult | null>(null);
  const [modelOptions, setModelOptions] = useState<string[]>([]);
  const guardRef = useRef<ModelRequestGuard | null>(null);
  if (guardRef.current === null) guardRef.current = new ModelRequestGuard();
  const modelRequestGuard = guardRef.current;
  const [isApplying, setIsApplying] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [applyResult, setApplyResult] = useState<SetupResult | null>(null);

  const [isRestoring, setIsRestoring] = useState(false);
  const [restoreMessage, setRestoreMessage] = useState<string | null>(null);
  const [restoreDialogOpen, setRestoreDialogOpen] = useState(false);
  const [restoreTarget, setRestoreTarget] = useState<ToolId | null>(null);
  const [restoreError, setRestoreError] = useState<string | null>(null);
  const restoreDialogRef = useRef<HTMLDialogElement>(null);
  const restoreHeadingRef = useRef<HTMLHeadingElement>(null);

  const [mcpClient, setMcpClient] = useState<McpClientId>("claude");
  const [mcpDomain, setMcpDomain] = useState("");
  const [mcpInspection, setMcpInspection] = useState<McpConnectionStatus | null>(null);
  const [isMcpChecking, setIsMcpChecking] = useState(false);
  const [mcpError, setMcpError] = useState<string | null>(null);
  const [isMcpConnecting, setIsMcpConnecting] = useState(false);
  const [mcpResult, setMcpResult] = useState<McpConnectResult | null>(null);

  // Start-up loads: each answers on its own and overwrites what it sets, whatever was typed.
  useEffect(() => {
    detectTools().then(
      (tools) => setDetectedTools(Array.isArray(tools) ? tools : []),
      () => setDetectedTools([]),
    );
    loadSavedKey().then(
      (key) => {
        if (typeof key === "string" && key !== "") setApiKeyInput(key);
      },
      () => undefined,
    );
    loadSettings().then(
      (settings) => {
        const tool = isToolId(settings.tool) ? settings.tool : null;
        const models: Record<string, string> = { ...(settings.models ?? {}) };
        const savedModel = settings.model ?? "";
        if (tool && savedModel !== "" && !models[tool]) models[tool] = savedModel;
        setModelsByTool(models);
        if (tool) {
          setSelectedTool(tool);
          setModelInput(models[tool] ?? savedModel);
        }
        if (settings.endpoint) setEndpointInput(settings.endpoint);
        if (typeof settings.requiresOpenaiAuth === "boolean") setRequiresOpenaiAuth(settings.requiresOpenaiAuth);
        if (isMcpClientId(settings.mcpTool)) setMcpClient(settings.mcpTool);
        if (settings.mcpEndpoint) setMcpDomain(settings.mcpEndpoint);
      },
      () => undefined,
    );
  }, []);

  // The MCP client follows the installed command-line programs: a client without one cannot be
  // registered, so the first client that has one is chosen instead.
  useEffect(() => {
    if (detectedTools === null || hasMcpCli(detectedTools, mcpClient)) return;
    const first = mcpClientIds.find((id) => hasMcpCli(detectedTools, id));
    if (first !== undefined) setMcpClient(first);
  }, [detectedTools, mcpClient]);

  const goToStep = (index: number) => {
    if (index <= stepIndex) setStepIndex(index);
  };

  const selectTool = (tool: ToolId) => {
    const same = tool === selectedTool;
    setWizardFlow("provider");
    setSelectedTool(tool);
    setModelInput(pickModel(tool, modelOptions, modelsByTool[tool], same ? modelInput : undefined));
  };

  const resetVerification = () => {
    modelRequestGuard.invalidate();
    setVerifyResult(null);
    setModelOptions([]);
    setIsVerifying(false);
  };

  const runVerification = async () => {
    const generation = modelRequestGuard.begin();
    // The model is picked against the tool and saved models as they stood when the run began.
    const tool = selectedTool;
    const saved = modelsByTool[tool];
    const current = modelInput;
    setModelOptions([]);
    setIsVerifying(true);
    setVerifyResult(null);
    try {
      const answer = await verifyEndpoint(endpointInput.trim(), apiKeyInput.trim(), locale);
      const models = answer.ok && Array.isArray(answer.models) ? answer.models : [];
      if (!modelRequestGuard.accept(generation, models)) return;
      setVerifyResult(answer);
      if (models.length > 0) {
        setModelOptions(models);
        setModelInput(pickModel(tool, models, saved, current));
      } else {
        setModelOptions([]);
      }
    } catch (failure) {
      if (!modelRequestGuard.isCurrent(generation)) return;
      const detail = failureText(failure);
      setVerifyResult({ ok: false, status: null, detail: detail !== "" ? detail : t.verifyFailed, models: [] });
      setModelOptions([]);
    } finally {
      if (modelRequestGuard.isCurrent(generation)) setIsVerifying(false);
    }
  };

  const runApply = async () => {
    setIsApplying(true);
    setApplyError(null);
    const tool = selectedTool;
    const model = modelInput.trim();
    const input: SetupInput = {
      tool,
      endpoint: endpointInput.trim(),
      apiKey: apiKeyInput.trim(),
      model,
      requiresOpenaiAuth,
      ...(tool === "codex" ? { modelIds: modelRequestGuard.models() } : {}),
    };
    try {
      await guard.run(tool, "apply", async () => {
        const result = await applySetup(input, locale);
        setModelsByTool((previous) => ({ ...previous, [tool]: model }));
        setApplyResult(result);
        setStepIndex(3);
      });
    } catch (failure) {
      const text = failureText(failure);
      setApplyError(text !== "" ? text : t.applyFailed);
    } finally {
      setIsApplying(false);
    }
  };

  const configureAnother = () => {
    setStepIndex(0);
    setApplyResult(null);
    setVerifyResult(null);
  };

  const inspectMcp = async () => {
    const client = mcpClient;
    setIsMcpChecking(true);
    setMcpError(null);
    setMcpInspection(null);
    try {
      const answer = await inspectMcpConnection(client, mcpDomain.trim());
      if (!answer.installed) {
        setMcpError(`${toolCatalog[client].label}: ${t.cliRequiredForMcp}`);
        return;
      }
      setMcpInspection(answer);
      setStepIndex(2);
    } catch (failure) {
      setMcpError(mcpErrorMessage(failure, t));
    } finally {
      setIsMcpChecking(false);
    }
  };

  const runMcpConnect = async () => {
    const inspection = mcpInspection;
    if (!inspection || inspection.state === "unsupported") return;
    const replace = inspection.state === "different";
    if (replace && inspection.existingUrl) {
      if (!window.confirm(t.mcp.replaceConfirm(inspection.existingUrl, inspection.normalizedUrl))) return;
    }
    const client = mcpClient;
    setIsMcpConnecting(true);
    setMcpError(null);
    try {
      await guard.run(client, "mcp", async () => {
        const result = await connectMcp(
          { client, endpoint: inspection.normalizedUrl, replaceExisting: replace },
          locale,
        );
        setMcpResult(result);
        setStepIndex(3);
      });
    } catch (failure) {
      setMcpError(mcpErrorMessage(failure, t));
    } finally {
      setIsMcpConnecting(false);
    }
  };

  const configureAnotherMcp = () => {
    setStepIndex(0);
    setMcpInspection(null);
    setMcpResult(null);
    setMcpError(null);
  };

  const openRestoreDialog = () => {
    setRestoreTarget(null);
    setRestoreError(null);
    setRestoreMessage(null);
    setRestoreDialogOpen(true);
  };

  const closeRestoreDialog = () => {
    if (isRestoring) return;
    setRestoreDialogOpen(false);
    setRestoreTarget(null);
    setRestoreError(null);
  };

  const runRestore = async () => {
    const target = restoreTarget;
    if (target === null) return;
    // The message is written in the language the restore began in.
    const texts = t;
    const label = toolCatalog[target].label;
    setIsRestoring(true);
    setRestoreMessage(null);
    setRestoreError(null);
    try {
      await guard.run(target, "restore", async () => {
        const result = await restoreSetup(target, locale);
        const details: string[] = [];
        if (result.env && result.env.applied.length > 0) {
          details.push(texts.restoreRemovedEnv(result.env.applied.join(", ")));
        }
        if (result.config) details.push(texts.restoreConfig);
        setRestoreMessage(texts.restoreSuccess(label, result.notes.join(" "), details.join(" · ")));
        setRestoreDialogOpen(false);
        setRestoreTarget(null);
      });
    } catch (failure) {
      const text = failureText(failure);
      setRestoreError(texts.restoreFailed(text !== "" ? text : texts.applyFailed));
    } finally {
      setIsRestoring(false);
    }
  };

  const labels = wizardFlow === "mcp" ? t.mcp.steps : t.steps;
  const [heading, subline] = (wizardFlow === "mcp" ? t.mcp.titles : t.titles)[stepIndex];
  const showNotice =
    guard.notice !== null && (stepIndex === 3 || (wizardFlow === "provider" && restoreMessage !== null));

  let body: JSX.Element | null = null;
  if (stepIndex === 0) {
    body = (
      <ToolChoiceStep
        t={t}
        wizardFlow={wizardFlow}
        selectedTool={selectedTool}
        detectedTools={detectedTools}
        restoreMessage={restoreMessage}
        isRestoring={isRestoring}
        selectTool={selectTool}
        chooseMcp={() => setWizardFlow("mcp")}
        openRestoreDialog={openRestoreDialog}
        next={() => setStepIndex(1)}
      />
    );
  } else if (wizardFlow === "provider") {
    if (stepIndex === 1) {
      body = (
        <ProviderConnectionStep
          t={t}
          selectedTool={selectedTool}
          endpointInput={endpointInput}
          apiKeyInput={apiKeyInput}
          showApiKey={showApiKey}
          modelInput={modelInput}
          modelOptions={modelOptions}
          requiresOpenaiAuth={requiresOpenaiAuth}
          isVerifying={isVerifying}
          verifyResult={verifyResult}
          editEndpoint={(text) => {
            setEndpointInput(text);
            resetVerification();
          }}
          editApiKey={(text) => {
            setApiKeyInput(text);
            resetVerification();
          }}
          toggleApiKey={() => setShowApiKey((shown) => !shown)}
          setModel={setModelInput}
          setRequiresOpenaiAuth={setRequiresOpenaiAuth}
          runVerification={runVerification}
          previous={() => setStepIndex(0)}
          next={() => setStepIndex(2)}
        />
      );
    } else if (stepIndex === 2) {
      body = (
        <ProviderSummaryStep
          t={t}
          selectedTool={selectedTool}
          endpoint={endpointInput.trim()}
          model={modelInput.trim()}
          apiKey={apiKeyInput.trim()}
          requiresOpenaiAuth={requiresOpenaiAuth}
          isApplying={isApplying}
          applyError={applyError}
          previous={() => setStepIndex(1)}
          apply={runApply}
        />
      );
    } else if (applyResult) {
      body = <ProviderResultStep t={t} applyResult={applyResult} configureAnother={configureAnother} />;
    }
  } else if (stepIndex === 1) {
    body = (
      <McpClientStep
        t={t}
        detectedTools={detectedTools}
        mcpClient={mcpClient}
        mcpDomain={mcpDomain}
        mcpError={mcpError}
        isMcpChecking={isMcpChecking}
        chooseClient={(client) => {
          setMcpClient(client);
          setMcpInspection(null);
          setMcpError(null);
        }}
        editDomain={(text) => {
          setMcpDomain(text);
          setMcpInspection(null);
          setMcpError(null);
        }}
        previous={() => setStepIndex(0)}
        inspect={inspectMcp}
      />
    );
  } else if (stepIndex === 2) {
    if (mcpInspection) {
      body = (
        <McpSummaryStep
          t={t}
          mcpClient={mcpClient}
          inspection={mcpInspection}
          mcpError={mcpError}
          isMcpConnecting={isMcpConnecting}
          previous={() => setStepIndex(1)}
          connect={runMcpConnect}
        />
      );
    }
  } else if (mcpResult) {
    body = <McpResultStep t={t} mcpClient={mcpClient} result={mcpResult} configureAnother={configureAnotherMcp} />;
  }

  return (
    <>
      {showNotice ? (
        <p className="process-restart-notice" role="status">
          {guard.notice}
        </p>
      ) : null}
      <main className="card" aria-label={t.windowTitle}>
        <Stepper labels={labels} stepIndex={stepIndex} t={t} goToStep={goToStep} />
        <div className="content" data-flow={wizardFlow} data-step={stepIndex}>
          <div className="panel-head">
            <h1>{heading}</h1>
            <p>{subline}</p>
          </div>
          {body}
        </div>
      </main>
      <RestoreDialog
        t={t}
        dialogRef={restoreDialogRef}
        headingRef={restoreHeadingRef}
        open={restoreDialogOpen}
        detectedTools={detectedTools}
        restoreTarget={restoreTarget}
        isRestoring={isRestoring}
        restoreError={restoreError}
        chooseTarget={setRestoreTarget}
        close={closeRestoreDialog}
        restore={runRestore}
      />
    </>
  );
}
