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

export interface Command<T> {
  pending: boolean;
  error: string | null;
  answer: T | null;
  setPending(pending: boolean): void;
  setError(error: string | null): void;
  setAnswer(answer: T | null): void;
  // Runs `work` with `pending` set and the error cleared. A failure becomes the error text that
  // `failed` makes of it (none when it returns null). While `stillCurrent` says no, a newer run
  // has taken over: this one's failure and its end change nothing.
  run(work: () => Promise<void>, failed: (failure: unknown) => string | null, stillCurrent?: () => boolean): Promise<void>;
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
    async (work: () => Promise<void>, failed: (failure: unknown) => string | null, stillCurrent = always) => {
      setPending(true);
      setError(null);
      try {
        await work();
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

  return { pending, error, answer, setPending, setError, setAnswer, run };
}
