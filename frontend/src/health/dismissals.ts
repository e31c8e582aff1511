// The user's dismissed health issues: the store "health_issue_dismissals" (only `ignoredIssues`
// is saved, cleaned of unknown ids and repeats when it loads). A critical issue is held for the
// page to confirm before it is ignored; any other is ignored at once.
import { createStore } from "zustand/vanilla";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { registerPersistedStore } from "../shell/stores/persisted";
import { HEALTH_ISSUES, isIssueId, type IssueId } from "./issues";

export interface DismissalState {
  ignoredIssues: IssueId[];
  status: "loading" | "ready" | "error";
  lastChange: { kind: "ignored" | "restored"; issue: IssueId } | null;
  pendingConfirmation: IssueId | null;
}

export const dismissalLoadFailure = "Ignored health issues couldn't be loaded: ";

export function cleanIgnoredIssues(value: unknown): IssueId[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter(isIssueId))];
}

export function createDismissalStore() {
  const store = createStore<DismissalState>(() => ({
    ignoredIssues: [],
    status: "loading",
    lastChange: null,
    pendingConfirmation: null,
  }));
  const handle = registerPersistedStore("health_issue_dismissals", store, {
    filterKeys: ["ignoredIssues"],
    syncOnlyOnPersistedChanges: true,
    beforeApply: (doc) => ({ ignoredIssues: cleanIgnoredIssues(doc.ignoredIssues) }),
  });
  const ignore = (issue: IssueId) =>
    store.setState((s) =>
      s.ignoredIssues.includes(issue)
        ? { pendingConfirmation: s.pendingConfirmation === issue ? null : s.pendingConfirmation }
        : {
            ignoredIssues: [...s.ignoredIssues, issue],
            lastChange: { kind: "ignored", issue },
            pendingConfirmation: null,
          },
    );
  const actions = {
    start: async () => {
      try {
        await handle.start();
        store.setState({ status: "ready" });
      } catch (error) {
        store.setState({ status: "error" });
        safeLogError(`${dismissalLoadFailure}${errorText(error)}`);
      }
    },
    stop: () => handle.stop(),
    requestIgnore: (issue: IssueId) => {
      if (store.getState().ignoredIssues.includes(issue)) return;
      if (HEALTH_ISSUES[issue].severity === "critical") store.setState({ pendingConfirmation: issue });
      else ignore(issue);
    },
    confirmPending: () => {
      const issue = store.getState().pendingConfirmation;
      if (issue) ignore(issue);
    },
    cancelPending: () => store.setState({ pendingConfirmation: null }),
    restore: (issue: IssueId) =>
      store.setState((s) =>
        s.ignoredIssues.includes(issue)
          ? { ignoredIssues: s.ignoredIssues.filter((i) => i !== issue), lastChange: { kind: "restored", issue } }
          : {},
      ),
  };
  return { store, ...actions };
}

export type DismissalStore = ReturnType<typeof createDismissalStore>;
