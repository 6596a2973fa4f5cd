import type { ReactNode } from "react";

export interface WizardCardProps {
  label: string;
  children?: ReactNode;
}

// The page's one card. Its shadow belongs to the frame around it (see .card-frame in app.css),
// which draws it from an image instead of blurring it at every paint.
export function WizardCard({ label, children }: WizardCardProps) {
  return (
    <div className="card-frame">
      <main className="card" aria-label={label}>
        {children}
      </main>
    </div>
  );
}
