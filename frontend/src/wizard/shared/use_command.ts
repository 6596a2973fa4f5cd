import { useCallback, useState } from "react";

// Commands fail with plain texts; anything else is turned into one so that it can be shown.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === null || failure === undefined) return "";
  return String(failure);
}

// The failure's own text, or the fallback sentence when it has none.
export function failureOr(fallback: string): (failure: unknown) => string {
  return (failure) => {
    const text = failureText(failure);
    return text !== "" ? text : fallback;
  };
}

export type ErrorState = [error: string | null, setError: (error: string | null) => void];

export interface RunOptions<T> {
  // What else the answer changes (the step the wizard shows), in the same moment it is kept.
  answered?: (answer: T) => void;
  // While this says no, a newer run has taken over: this one's end changes nothing.
  stillCurrent?: () => boolean;
}

export interface Command<T> {
  pending: boolean;
  error: string | null;
  answer: T | null;
  // Runs `work` with `pending` set and the error and the last answer cleared. What `work` answers
  // is kept as `answer`; nothing (the user cancelled) leaves no answer. A failure becomes the error
  // text that `failed` makes of it (none when it returns null).
  run(work: () => Promise<T | undefined>, failed: (failure: unknown) => string | null, options?: RunOptions<T>): Promise<void>;
  // No answer and no error; a run still out ends as it would.
  clear(): void;
  // No answer, no error and nothing pending, for a run that its `stillCurrent` has outdated.
  reset(): void;
}

const always = () => true;

// The pending flag, the error text and the answer of one command the page sends. Two commands
// that report into one error line hand in that line's state.
export function useCommand<T>(sharedError?: ErrorState): Command<T> {
  const [pending, setPending] = useState(false);
  const ownError = useState<string | null>(null);
  const [error, setError] = sharedError ?? ownError;
  const [answer, setAnswer] = useState<T | null>(null);

  const run = useCallback(
    async (work: () => Promise<T | undefined>, failed: (failure: unknown) => string | null, options: RunOptions<T> = {}) => {
      const { answered, stillCurrent = always } = options;
      setPending(true);
      setError(null);
      setAnswer(null);
      try {
        const result = await work();
        if (result === undefined || !stillCurrent()) return;
        setAnswer(() => result);
        answered?.(result);
      } catch (failure) {
        if (!stillCurrent()) return;
        const text = failed(failure);
        if (text !== null) setError(text);
      } finally {
        if (stillCurrent()) setPending(false);
      }
    },
    [setError],
  );

  const clear = useCallback(() => {
    setAnswer(null);
    setError(null);
  }, [setError]);

  const reset = useCallback(() => {
    clear();
    setPending(false);
  }, [clear]);

  return { pending, error, answer, run, clear, reset };
}
