import { useEffect, useRef, useState } from "react";
import { detectTools, loadSavedKey, loadSettings, type DetectedTool } from "../api/commands";
import { afterFirstFrame } from "../app/after_first_frame";
import { usePageTexts } from "../app/page_texts";
import type { PageFoundation } from "../app/setup_app";
import { focusFallbackAttribute, modalDialogOpen } from "../components/modal_focus";
import { WizardCard } from "../components/wizard_card";
import type { ToolId } from "../constants";
import { McpClientStep, McpResultStep, McpSummaryStep } from "./mcp/mcp_steps";
import { useMcpFlow } from "./mcp/use_mcp_flow";
import { ProviderConnectionStep, ProviderResultStep, ProviderSummaryStep } from "./provider/provider_steps";
import { useProviderFlow } from "./provider/use_provider_flow";
import { RestoreDialog } from "./restore/restore_dialog";
import { useRestoreFlow } from "./restore/use_restore_flow";
import { Stepper } from "./shared/stepper";
import { STEP, type StepIndex, type WizardFlow } from "./shared/wizard_types";
import { ToolChoiceStep } from "./tool_choice_step";

export interface SetupWizardProps {
  page: PageFoundation;
}

// The wizard card with both flows, the restart notice above it and the restore dialog below it.
// The wizard keeps where the user is and what the tools are; each flow keeps its own state.
export function SetupWizard({ page }: SetupWizardProps) {
  const { t } = usePageTexts();
  const { guard } = page;

  const [stepIndex, setStepIndex] = useState<StepIndex>(STEP.CHOOSE);
  const [wizardFlow, setWizardFlow] = useState<WizardFlow>("provider");
  const [detectedTools, setDetectedTools] = useState<DetectedTool[] | null>(null);
  const provider = useProviderFlow(guard, setStepIndex);
  const mcp = useMcpFlow(guard, detectedTools, setStepIndex);
  const restore = useRestoreFlow(guard);
  const restoreDialogRef = useRef<HTMLDialogElement>(null);
  const restoreHeadingRef = useRef<HTMLHeadingElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const shownStepRef = useRef<StepIndex>(stepIndex);
  const [stepAnnouncement, setStepAnnouncement] = useState("");

  // Start-up loads: each answers on its own and overwrites what it sets, whatever was typed.
  const { loadKey, loadSettings: loadProviderSettings } = provider;
  const { loadSettings: loadMcpSettings } = mcp;
  useEffect(() => {
    // The tool search starts child programs and the saved key starts the keychain: both wait for
    // the first frame. The settings are a file read and come at once.
    const cancel = afterFirstFrame(() => {
      detectTools().then(
        (tools) => setDetectedTools(Array.isArray(tools) ? tools : []),
        () => setDetectedTools([]),
      );
      loadSavedKey().then(loadKey, () => undefined);
    });
    loadSettings().then(
      (settings) => {
        loadProviderSettings(settings);
        loadMcpSettings(settings);
      },
      () => undefined,
    );
    return cancel;
    // The loads run once, at start: the flows' load callbacks never change.
  }, [loadKey, loadProviderSettings, loadMcpSettings]);

  // The stepper only goes back (or stays), never forward, and going back clears nothing.
  const goToStep = (index: number) => {
    if (index <= stepIndex) setStepIndex(index as StepIndex);
  };

  const selectTool = (tool: ToolId) => {
    setWizardFlow("provider");
    provider.selectTool(tool);
  };

  const labels = wizardFlow === "mcp" ? t.mcp.steps : t.steps;
  const [heading, subline] = (wizardFlow === "mcp" ? t.mcp.titles : t.titles)[stepIndex];

  // A new step takes the focus to its heading, so that the next Tab starts inside it rather than
  // at the top of the page, and the live line says where the user is now. While a modal dialog is
  // open (the running-process dialog during an apply), the heading is its fallback instead: the
  // dialog hands the focus there when it closes.
  useEffect(() => {
    if (shownStepRef.current === stepIndex) return;
    shownStepRef.current = stepIndex;
    setStepAnnouncement(`${stepIndex + 1}/${labels.length} · ${labels[stepIndex]} · ${heading}`);
    if (!modalDialogOpen()) headingRef.current?.focus();
    // Only a new step announces: new texts for the same step (another language) say nothing.
  }, [stepIndex, labels, heading]);

  const showNotice =
    guard.notice !== null && (stepIndex === STEP.DONE || (wizardFlow === "provider" && restore.message !== null));

  let body: JSX.Element | null = null;
  if (stepIndex === STEP.CHOOSE) {
    body = (
      <ToolChoiceStep
        wizardFlow={wizardFlow}
        selectedTool={provider.selectedTool}
        detectedTools={detectedTools}
        restoreMessage={restore.message}
        isRestoring={restore.isRestoring}
        selectTool={selectTool}
        chooseMcp={() => setWizardFlow("mcp")}
        openRestoreDialog={restore.open}
        next={() => setStepIndex(STEP.DETAILS)}
      />
    );
  } else if (wizardFlow === "provider") {
    if (stepIndex === STEP.DETAILS) {
      body = (
        <ProviderConnectionStep
          flow={provider}
          previous={() => setStepIndex(STEP.CHOOSE)}
          next={() => setStepIndex(STEP.REVIEW)}
        />
      );
    } else if (stepIndex === STEP.REVIEW) {
      body = <ProviderSummaryStep flow={provider} previous={() => setStepIndex(STEP.DETAILS)} />;
    } else if (provider.apply.answer) {
      body = <ProviderResultStep applyResult={provider.apply.answer} configureAnother={provider.configureAnother} />;
    }
  } else if (stepIndex === STEP.DETAILS) {
    body = <McpClientStep flow={mcp} detectedTools={detectedTools} previous={() => setStepIndex(STEP.CHOOSE)} />;
  } else if (stepIndex === STEP.REVIEW) {
    if (mcp.inspection.answer) {
      body = <McpSummaryStep flow={mcp} inspection={mcp.inspection.answer} previous={() => setStepIndex(STEP.DETAILS)} />;
    }
  } else if (mcp.connection.answer) {
    body = <McpResultStep mcpClient={mcp.mcpClient} result={mcp.connection.answer} configureAnother={mcp.configureAnother} />;
  }

  return (
    <>
      {showNotice ? (
        <p className="process-restart-notice" role="status">
          {guard.notice}
        </p>
      ) : null}
      <WizardCard label={t.windowTitle}>
        <Stepper labels={labels} stepIndex={stepIndex} goToStep={goToStep} />
        <div className="content" data-flow={wizardFlow} data-step={stepIndex}>
          <div className="panel-head">
            <h1 id="step-heading" ref={headingRef} tabIndex={-1} {...{ [focusFallbackAttribute]: "" }}>
              {heading}
            </h1>
            <p>{subline}</p>
          </div>
          {body}
        </div>
        <p id="step-announcement" className="visually-hidden" role="status">
          {stepAnnouncement}
        </p>
      </WizardCard>
      <RestoreDialog
        dialogRef={restoreDialogRef}
        headingRef={restoreHeadingRef}
        open={restore.dialogOpen}
        detectedTools={detectedTools}
        restoreTarget={restore.target}
        isRestoring={restore.isRestoring}
        restoreError={restore.error}
        chooseTarget={restore.choose}
        close={restore.close}
        restore={restore.run}
      />
    </>
  );
}
