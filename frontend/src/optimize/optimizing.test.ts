import { expect, test } from "vitest";
import { displayedProgress, latestDetails, progressLabel, shouldCreateNextSteps, type RunView } from "./optimizing";
import type { PostOptimization } from "./stores";

const view = (v: Partial<RunView>): RunView => ({
  status: "Inactive",
  progress: 0,
  optimizerError: null,
  awaitingRestorePointDecision: false,
  seenRunning: false,
  ...v,
});

test.each<[string, Partial<RunView>, number, object]>([
  [
    "pending decision",
    { awaitingRestorePointDecision: true, status: "Inactive", progress: 40 },
    0,
    { text: "opgPleaseWait" },
  ],
  [
    "pending after a late failure",
    { awaitingRestorePointDecision: true, status: "Finished", optimizerError: "x" },
    0,
    { text: "opgPleaseWait" },
  ],
  ["running, seen here", { status: "Running", progress: 37, seenRunning: true }, 37, { text: "opgOptimizing" }],
  ["running, not seen yet", { status: "Running", progress: 37 }, 0, { text: "opgOptimizing" }],
  ["finished", { status: "Finished", progress: 100, seenRunning: true }, 100, { text: "opgFinished" }],
  [
    "failure",
    { status: "Finished", progress: 60, optimizerError: "Optimizer failed", seenRunning: true },
    0,
    { error: "Optimizer failed" },
  ],
  ["not started", {}, 0, { text: "opgPleaseWait" }],
])("%s shows %i and its label", (_, v, value, label) => {
  expect(displayedProgress(view(v))).toBe(value);
  expect(progressLabel(view(v))).toEqual(label);
});

test("only the last 10 detail lines are listed", () => {
  const lines = Array.from({ length: 14 }, (_, id) => ({ id, text: `step ${id}` }));
  expect(latestDetails(lines).map((l) => l.id)).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13]);
  expect(latestDetails(lines.slice(0, 3))).toHaveLength(3);
});

test("the next-steps record needs all five conditions", () => {
  const done = view({ status: "Finished", progress: 100, seenRunning: true });
  const existing = {} as PostOptimization;
  expect(shouldCreateNextSteps(done, true, null)).toBe(true);
  expect([
    shouldCreateNextSteps(done, false, null),
    shouldCreateNextSteps({ ...done, seenRunning: false }, true, null),
    shouldCreateNextSteps({ ...done, optimizerError: "x" }, true, null),
    shouldCreateNextSteps({ ...done, awaitingRestorePointDecision: true }, true, null),
    shouldCreateNextSteps({ ...done, progress: 99 }, true, null),
    shouldCreateNextSteps(done, true, existing),
  ]).toEqual([false, false, false, false, false, false]);
});
