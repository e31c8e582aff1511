// Calls that need the background service: retried while the back-end answers "service not
// connected", with a growing wait. The delay is multiplied before the first wait, so with the
// defaults the waits are 2000, 4000 and 8000 ms.
import { invoke } from "./bridge";
import { errorText, safeLogError } from "./errors";

export interface ServiceRetryOptions {
  maxRetries?: number;
  initialDelay?: number;
  maxDelay?: number;
  backoffMultiplier?: number;
  shouldRetry?: (errorText: string) => boolean;
  signal?: AbortSignal;
}

const isServiceNotConnected = (text: string) => text.toLowerCase().includes("service not connected");

export type Wait = (ms: number) => Promise<void>;
const timerWait: Wait = (ms) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function invokeWithServiceRetry<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
  options: ServiceRetryOptions = {},
  wait: Wait = timerWait,
): Promise<T> {
  const maxRetries = options.maxRetries ?? 3;
  const maxDelay = options.maxDelay ?? 10000;
  const multiplier = options.backoffMultiplier ?? 2;
  const shouldRetry = options.shouldRetry ?? isServiceNotConnected;
  const call = `invoke(${JSON.stringify(command)})`;
  const log = (line: string) => safeLogError(`invokeWithServiceRetry: ${line}`);

  let attempt = 0;
  let delay = options.initialDelay ?? 1000;
  let lastError: { value: unknown } | null = null;
  while (attempt <= maxRetries) {
    if (attempt > 0) {
      log(`retrying ${call} attempt ${attempt}/${maxRetries} after ${delay}ms`);
      await wait(delay);
      options.signal?.throwIfAborted();
    }
    try {
      const result = await invoke<T>(command, args ?? {});
      if (attempt > 0) log(`${call} succeeded after ${attempt} retries`);
      return result;
    } catch (error) {
      const text = errorText(error);
      const retried = attempt < maxRetries && shouldRetry(text);
      log(`${call} failed (attempt ${attempt}/${maxRetries}): ${text}${retried ? " (will retry)" : ""}`);
      if (!retried) throw error;
      lastError = { value: error };
    }
    attempt += 1;
    delay = Math.min(maxDelay, Math.round(delay * multiplier));
  }
  if (lastError) throw lastError.value;
  throw new Error(`invokeWithServiceRetry: ${call} failed`);
}
