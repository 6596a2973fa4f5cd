import { useRef } from "react";
import { usePageTexts } from "../../app/page_texts";
import { scrollByKey, useScrollHints } from "../../components/scroll_hints";
import type { ResultRow } from "./wizard_types";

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

// The rows scroll inside the list while the step's actions stay in view. A list that scrolls is a
// Tab stop named by the step's heading, so the keys scroll it; its frame shows where more follows.
export function ResultList({ rows }: { rows: ResultRow[] }) {
  const listRef = useRef<HTMLDivElement>(null);
  const hints = useScrollHints(listRef);
  const frame = `result-scroll${hints.above ? " more-above" : ""}${hints.below ? " more-below" : ""}`;
  return (
    <div className={frame}>
      <div
        ref={listRef}
        className="result-list"
        role="region"
        aria-labelledby="step-heading"
        tabIndex={hints.scrollable ? 0 : undefined}
        onKeyDown={hints.scrollable ? scrollByKey : undefined}
      >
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
    </div>
  );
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
