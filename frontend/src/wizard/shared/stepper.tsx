import { usePageTexts } from "../../app/page_texts";

export interface StepperProps {
  labels: readonly string[];
  stepIndex: number;
  goToStep: (index: number) => void;
}

// Later steps are disabled: the stepper only leads back to steps the user has already passed.
export function Stepper({ labels, stepIndex, goToStep }: StepperProps) {
  const { t } = usePageTexts();
  return (
    <ol className="stepper" aria-label={t.stepperLabel}>
      {labels.map((label, i) => {
        const state = i === stepIndex ? " active" : i < stepIndex ? " done" : "";
        return (
          <li key={i}>
            {i > 0 ? <span className={`connector${i <= stepIndex ? " filled" : ""}`} aria-hidden="true" /> : null}
            <button
              type="button"
              className={`step${state}`}
              aria-current={i === stepIndex ? "step" : undefined}
              disabled={i > stepIndex}
              onClick={() => goToStep(i)}
            >
              <span className="step-circle">{i < stepIndex ? "✓" : i + 1}</span>
              <span className="step-label">{label}</span>
            </button>
          </li>
        );
      })}
    </ol>
  );
}
