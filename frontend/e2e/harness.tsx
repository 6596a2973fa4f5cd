// Browser-test page: the real page foundation with one guarded action in place of the wizard, so
// that the running-process dialog can be driven end to end before the wizard exists.
import React, { useState } from "react";
import ReactDOM from "react-dom/client";
import "../styles/app.css";
import { SetupApp, type PageFoundation } from "../src/app/setup_app";
import { WizardCard } from "../src/components/wizard_card";

function GuardedAction({ page }: { page: PageFoundation }) {
  const [outcome, setOutcome] = useState("idle");
  const start = () => {
    setOutcome("running");
    page.guard
      .run("codex", "apply", async () => {
        await window.__LUMETRA__?.invoke("apply_setup", { input: { tool: "codex" }, locale: page.locale });
      })
      .then(
        () => setOutcome("done"),
        (failure) => setOutcome(`failed: ${String(failure)}`),
      );
  };
  return (
    <>
      {page.guard.notice && (
        <p className="process-restart-notice" role="status">
          {page.guard.notice}
        </p>
      )}
      <WizardCard label={page.t.windowTitle}>
        <div className="content">
          <div className="actions">
            <span />
            <button id="guarded-action" type="button" className="btn btn-primary" onClick={start}>
              {page.t.applyButton}
            </button>
          </div>
          <output id="outcome" hidden>
            {outcome}
          </output>
        </div>
      </WizardCard>
    </>
  );
}

ReactDOM.createRoot(document.getElementById("root") as HTMLElement).render(
  <React.StrictMode>
    <SetupApp wizard={(page) => <GuardedAction page={page} />} />
  </React.StrictMode>,
);
