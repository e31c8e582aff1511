// Error texts for logs and retries, and the log bridge. Logging never throws and never recurses:
// when `log_message` itself fails, the page console is the last resort.
import { invoke } from "./bridge";

// The retry loop's rendering: an Error's message (its name when the message is empty), a text
// unchanged, other objects as JSON, anything else as text.
export function errorText(error: unknown): string {
  try {
    if (error instanceof Error) return error.message !== "" ? error.message : error.name;
    if (typeof error === "string") return error;
    if (typeof error === "object" && error !== null) return JSON.stringify(error);
    return String(error);
  } catch {
    return "Unknown error";
  }
}

// The log rendering: an Error's stack trace when it has one, else "name: message".
export function errorDetail(error: unknown): string {
  try {
    if (error instanceof Error) return error.stack ? error.stack : `${error.name}: ${error.message}`;
    if (typeof error === "string") return error;
    if (typeof error === "object" && error !== null) return JSON.stringify(error);
    return String(error);
  } catch {
    return "Unknown error (failed to format)";
  }
}

export function safeLogError(message: string, call: typeof invoke = invoke): void {
  try {
    call("log_message", { message }).catch((error: unknown) => {
      console.error(message, "safeLogError: invoke(log_message) failed:", error);
    });
  } catch (error) {
    console.error(message, "safeLogError threw:", error);
  }
}

export function logInvokeFailure(command: string, error: unknown): void {
  safeLogError(`invoke(${JSON.stringify(command)}) failed: ${errorDetail(error)}`);
}

// Fire-and-forget: the call's rejection is logged, never thrown.
export function invokeLogged(command: string, args: Record<string, unknown> = {}): void {
  invoke(command, args).catch((error: unknown) => logInvokeFailure(command, error));
}
