import { useState } from "react";
import { restoreSetup } from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { toolCatalog, type ToolId } from "../../constants";
import { failureOr, useCommand } from "../shared/use_command";
import type { Guard } from "../shared/wizard_types";

// The restore dialog: its choice, and the restore whose answer is the line shown under the tool
// cards until the dialog opens again.
export function useRestoreFlow(guard: Guard) {
  const { locale, t } = usePageTexts();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [target, setTarget] = useState<ToolId | null>(null);
  const restore = useCommand<string>();

  const open = () => {
    setTarget(null);
    restore.clear();
    setDialogOpen(true);
  };

  // The dialog's error goes with it: the next open starts clear.
  const close = () => {
    if (restore.pending) return;
    setDialogOpen(false);
    setTarget(null);
  };

  const run = async () => {
    const tool = target;
    if (tool === null) return;
    // The message is written in the language the restore began in.
    const texts = t;
    const label = toolCatalog[tool].label;
    const failed = failureOr(texts.applyFailed);
    await restore.run(
      () =>
        guard.run(tool, "restore", async () => {
          const result = await restoreSetup(tool, locale);
          const details: string[] = [];
          if (result.env && result.env.applied.length > 0) {
            details.push(texts.restoreRemovedEnv(result.env.applied.join(", ")));
          }
          if (result.config) details.push(texts.restoreConfig);
          return texts.restoreSuccess(label, result.notes.join(" "), details.join(" · "));
        }),
      (failure) => texts.restoreFailed(failed(failure)),
      {
        answered: () => {
          setDialogOpen(false);
          setTarget(null);
        },
      },
    );
  };

  return {
    dialogOpen,
    target,
    isRestoring: restore.pending,
    error: restore.error,
    message: restore.answer,
    choose: setTarget,
    open,
    close,
    run,
  };
}

export type RestoreFlow = ReturnType<typeof useRestoreFlow>;
