// Action runs for tests: running at 0 % unless told otherwise.
import type { ActionRun } from "../../contract/optimizer";

export const actionRun = (operation: string, run_id = "r1", over: Partial<ActionRun> = {}): ActionRun => ({
  operation,
  run_id,
  status: "running",
  progress: 0,
  stage: null,
  outcome: null,
  failure: null,
  ...over,
});
