// Uncaught errors and unhandled rejections of a page go to the program's log; the webview's own
// context menu is suppressed. Installed once per page.
import { safeLogError } from "../bridge/errors";

const lines = (items: string[]) => items.map((l) => `${l}\n`).join("");

export function runtimeErrorText(e: {
  message: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  error?: unknown;
}): string {
  const items = ["Runtime Error:", `Message: ${e.message}`];
  if (e.filename) items.push(`Source: ${e.filename}`);
  if (e.lineno && e.colno) items.push(`Location: Line ${e.lineno}, Column ${e.colno}`);
  const error = e.error;
  if (error instanceof Error && error.stack) items.push("Stack Trace:", error.stack);
  else if (error instanceof Error) items.push(`Error: ${error.name} - ${error.message}`);
  return lines(items);
}

export function rejectionText(reason: unknown): string {
  const items = ["Unhandled Promise Rejection:"];
  if (reason instanceof Error) {
    items.push(`Error: ${reason.name} - ${reason.message}`);
    if (reason.stack) items.push("Stack Trace:", reason.stack);
  } else if (typeof reason === "object" && reason !== null) {
    let text: string;
    try {
      text = JSON.stringify(reason, null, 2);
    } catch {
      text = String(reason);
    }
    items.push(`Reason: ${text}`);
  } else {
    items.push(`Reason: ${String(reason)}`);
  }
  return lines(items);
}

let installed = false;

export function installGlobalErrorCapture(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("error", (e) => safeLogError(runtimeErrorText(e)));
  window.addEventListener("unhandledrejection", (e) => safeLogError(rejectionText(e.reason)));
}

export function suppressContextMenu(): () => void {
  const block = (e: MouseEvent) => e.preventDefault();
  document.addEventListener("contextmenu", block);
  return () => document.removeEventListener("contextmenu", block);
}
