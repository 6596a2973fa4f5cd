// A failure the user has to see: read out the moment it appears, and nothing while there is none.
export function ErrorLine({ text, id, className }: { text: string | null; id?: string; className?: string }) {
  if (!text) return null;
  return (
    <p id={id} className={className === undefined ? "error" : `error ${className}`} role="alert">
      {text}
    </p>
  );
}
