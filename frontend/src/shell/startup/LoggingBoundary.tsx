"use client";
// The error boundary itself: logs a rendering failure and shows `fallback` instead of the tree.
// Apart from its fallback views, so that a small window need not load them up front.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { safeLogError } from "../bridge/errors";

export function renderFailureLines(error: Error, componentStack?: string | null): string {
  const lines = [`Error: ${error.name} - ${error.message}`];
  if (error.stack) lines.push("Stack Trace:", error.stack);
  if (componentStack) lines.push("Component Stack:", componentStack);
  return lines.map((l) => `${l}\n`).join("");
}

export class LoggingBoundary extends Component<{ fallback: ReactNode; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo) {
    try {
      safeLogError(renderFailureLines(error, info.componentStack));
    } catch (e) {
      console.error("ErrorBoundary onError failed: ", e);
      console.error(`ErrorBoundary caught error: ${error.name}: ${error.message}`);
    }
  }

  override render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
