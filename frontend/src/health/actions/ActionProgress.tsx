"use client";
// The progress of a maintenance run: the 48-tick dial with the percentage (a turning quarter for
// actions that report no progress), the running title, then the stage and its note or, once
// finished, the result's title and detail. The state is a live region; a failure's detail is an
// alert.
import type { ActionRun } from "../../contract/optimizer";
import { Icon } from "../../shell/kit/icons";
import { TickDial } from "../../shell/kit/TickDial";
import { shownProgress, shownStage } from "./runner";
import { runResult, runningTitle, stageText } from "./texts";
import { textOf } from "../../shell/kit/texts";
import css from "./actions.module.css";

// Actions without a measurable progress.
export const indeterminateActions: readonly string[] = ["delete_temp_files", "remove_onedrive"];

const toneColor = {
  success: "var(--mantine-color-green-6)",
  warning: "var(--mantine-color-yellow-6)",
  danger: "var(--mantine-color-red-6)",
};

export function ActionProgress({ run }: { run: ActionRun }) {
  const progress = shownProgress(run);
  const result = runResult(run);
  const stage = stageText(shownStage(run));
  const spinner = !result && indeterminateActions.includes(run.operation);
  return (
    <div className={css.progress} data-status={run.status} data-tone={result?.tone}>
      <TickDial
        ticks={48}
        fill={result ? 1 : progress / 100}
        spinner={spinner}
        size={148}
        color={result ? toneColor[result.tone] : undefined}
        label={textOf("haProgressLabel")}
      >
        {result ? (
          <span className={css.resultIcon} data-tone={result.tone}>
            <Icon name={result.tone === "success" ? "check" : "warning"} size={40} />
          </span>
        ) : spinner ? null : (
          <span className={css.percent}>{progress}%</span>
        )}
      </TickDial>
      <div className={css.texts} aria-live="polite">
        {result ? (
          <>
            <p className={css.title}>{result.title}</p>
            {result.detail && (
              <p className={css.detail} role={result.tone === "danger" ? "alert" : undefined}>
                {result.detail}
              </p>
            )}
          </>
        ) : (
          <>
            <p className={css.title}>{runningTitle(run.operation)}</p>
            {stage && <p className={css.detail}>{stage.text}</p>}
            {stage?.note && <p className={css.note}>{stage.note}</p>}
          </>
        )}
      </div>
    </div>
  );
}
