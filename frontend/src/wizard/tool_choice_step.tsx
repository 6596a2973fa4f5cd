import type { DetectedTool } from "../api/commands";
import { usePageTexts } from "../app/page_texts";
import { radioGroupKeys } from "../components/radio_group";
import { toolCatalog, toolIds, type ToolId } from "../constants";
import { InstallLink, SurfaceBadge } from "./shared/card_parts";
import { entryOf } from "./shared/detected_tools";
import type { WizardFlow } from "./shared/wizard_types";

export interface ToolChoiceStepProps {
  wizardFlow: WizardFlow;
  selectedTool: ToolId;
  detectedTools: DetectedTool[] | null;
  restoreMessage: string | null;
  isRestoring: boolean;
  selectTool: (tool: ToolId) => void;
  chooseMcp: () => void;
  openRestoreDialog: () => void;
  next: () => void;
}

export function ToolChoiceStep(props: ToolChoiceStepProps) {
  const { t } = usePageTexts();
  const { wizardFlow, selectedTool, detectedTools } = props;
  const known = detectedTools !== null;
  const mcpChosen = wizardFlow === "mcp";
  // The tools' cards, then the MCP card: every one of them can always be chosen.
  const choices = [...toolIds.map((id) => () => props.selectTool(id)), props.chooseMcp];
  const keys = radioGroupKeys(
    choices.map(() => true),
    mcpChosen ? toolIds.length : toolIds.indexOf(selectedTool),
    (index) => choices[index](),
  );
  return (
    <>
      <div className="tool-grid" role="radiogroup" aria-label={t.toolGroupLabel}>
        {toolIds.map((id, index) => {
          const entry = entryOf(detectedTools, id);
          const checked = !mcpChosen && selectedTool === id;
          return (
            <div
              key={id}
              className={`tool-card${checked ? " selected" : ""}`}
              role="radio"
              aria-checked={checked}
              tabIndex={keys.tabIndex(index)}
              data-tool={id}
              onClick={() => props.selectTool(id)}
              onKeyDown={keys.onKeyDown(index)}
            >
              <span className="tool-card-top">
                <span className="tool-name">{toolCatalog[id].label}</span>
                <SurfaceBadge entry={entry} known={known} />
              </span>
              <span className="tool-desc">{t.toolDescriptions[id]}</span>
              {known && !entry?.installed ? <InstallLink tool={id} /> : null}
            </div>
          );
        })}
        <div
          className={`tool-card${mcpChosen ? " selected" : ""}`}
          role="radio"
          aria-checked={mcpChosen}
          tabIndex={keys.tabIndex(toolIds.length)}
          data-tool="mcp"
          onClick={props.chooseMcp}
          onKeyDown={keys.onKeyDown(toolIds.length)}
        >
          <span className="tool-card-top">
            <span className="tool-name">{t.mcpServer}</span>
            <span className="badge badge-ok">MCP</span>
          </span>
          <span className="tool-desc">{t.mcpDescription}</span>
        </div>
      </div>
      {!mcpChosen && props.restoreMessage ? (
        <p className="restore-message" role="status" aria-live="polite">
          {props.restoreMessage}
        </p>
      ) : null}
      <div className="actions">
        {mcpChosen ? (
          <span />
        ) : (
          <button
            type="button"
            className="btn btn-danger"
            title={t.restoreTitle}
            disabled={props.isRestoring}
            onClick={props.openRestoreDialog}
          >
            {props.isRestoring ? t.restoring : t.restoreButton}
          </button>
        )}
        <button type="button" className="btn btn-primary" disabled={!known} onClick={props.next}>
          {t.next}
        </button>
      </div>
    </>
  );
}
