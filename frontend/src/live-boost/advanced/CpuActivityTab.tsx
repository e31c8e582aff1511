"use client";
// The CPU activity tab: three tiles, the assignment summary, and the map of every logical
// processor by L3 cache group and core with the game, background, services and parked marks.
import { useLingui } from "@lingui/react";
import { memo, useMemo } from "react";
import { textOf } from "../../shell/kit/texts";
import { sortedDistinct } from "../dashboard/model";
import { useActorSources } from "../dashboard/useRuntime";
import { useActiveGame } from "../runtime/ActiveGameProvider";
import { activityMap, assignedCount, assignments, coreCount, tagOrder, type CacheGroup, type Tag } from "./activity";
import { useCpuLayouts, useThreadStatus } from "./useAdvancedSources";
import css from "./advanced.module.css";

const tagText: Record<Tag, string> = {
  game: "lbMarkGame",
  background: "lbMarkBackground",
  services: "lbMarkServices",
  parked: "lbMarkParked",
};
const tagLabel: Record<Tag, string> = {
  game: "lbGameAssignment",
  background: "lbBackgroundAssignment",
  services: "lbServicesAssignment",
  parked: "lbMarkParked",
};

function Mark({ tag }: { tag: Tag }) {
  return (
    <span className={css.mark} data-tag={tag}>
      {textOf(tagText[tag])}
    </span>
  );
}

export function Tile({ value, caption, children }: { value: string; caption: string; children?: React.ReactNode }) {
  return (
    <div className={css.tile}>
      <span className={css.tileValue}>{value}</span>
      <span className={css.tileCaption}>{caption}</span>
      {children}
    </div>
  );
}

const CpuMap = memo(function CpuMap({ groups }: { groups: CacheGroup[] }) {
  useLingui();
  return (
    <div className={css.map}>
      {groups.map((g) => (
        <section key={g.cache} className={css.group} data-cache-group={g.number}>
          <h4 className={css.groupTitle}>{textOf("lbCacheGroup", { number: g.number })}</h4>
          <div className={css.cores}>
            {g.cores.map((c) => (
              <div key={c.core} className={css.core} data-core={c.number}>
                <div className={css.coreHead}>
                  <span className={css.coreName}>{textOf("lbCoreNumber", { number: c.number })}</span>
                  {c.layout && (
                    <span className={css.coreLayout}>
                      {"name" in c.layout
                        ? c.layout.name
                        : textOf("lbEfficiencyClass", { value: c.layout.efficiencyClass })}
                    </span>
                  )}
                </div>
                {c.rows.map((r) => (
                  <div
                    key={r.id}
                    className={css.lp}
                    data-lp={r.id}
                    role="group"
                    aria-label={textOf("lbLpLabel", {
                      id: r.id,
                      label:
                        r.tags.length > 0
                          ? r.tags.map((t) => textOf(tagLabel[t])).join("; ")
                          : textOf("lbNoAssignments"),
                    })}
                  >
                    <span className={css.lpName}>{textOf("lbLpNumber", { id: r.id })}</span>
                    <span className={css.marks}>
                      {r.tags.length > 0 ? (
                        r.tags.map((t) => <Mark key={t} tag={t} />)
                      ) : (
                        <span className={css.none}>{textOf("lbNoAssignments")}</span>
                      )}
                    </span>
                  </div>
                ))}
              </div>
            ))}
          </div>
        </section>
      ))}
    </div>
  );
});

export function CpuActivityTab({ active }: { active: boolean }) {
  useLingui();
  const thread = useThreadStatus(active);
  const layouts = useCpuLayouts();
  const { boostStateByGameId } = useActiveGame();
  const { backgroundIsolation, serviceControl } = useActorSources();
  const assigned = useMemo(
    () => assignments(boostStateByGameId, backgroundIsolation),
    [boostStateByGameId, backgroundIsolation],
  );
  const groups = useMemo(
    () => activityMap(thread.threads, layouts.topologies, assigned),
    [thread.threads, layouts.topologies, assigned],
  );
  const ready = thread.status === "ready";
  const disconnected = thread.initialCheckComplete && !thread.connected;
  const count = assignedCount(assigned);
  const cores = coreCount(thread.threads);
  const paused = thread.connected ? sortedDistinct(serviceControl.stopped).length : 0;
  const dash = "—";
  return (
    <div className={css.tab} data-tab="cpu-activity" data-status={thread.status}>
      <header className={css.tabHead}>
        <h3 className={css.tabTitle}>{textOf("lbActivityHeading")}</h3>
        <p className={css.text}>{textOf("lbActivityText")}</p>
      </header>
      <div className={css.tiles3}>
        <Tile value={ready ? String(cores) : dash} caption={textOf("lbTilePhysicalCores")} />
        <Tile value={ready ? String(thread.threads.length) : dash} caption={textOf("lbTileLogicalProcessors")} />
        <Tile value={ready && !disconnected ? String(count) : dash} caption={textOf("lbTileAssigned")} />
      </div>
      <section className={css.card}>
        <div className={css.cardHead}>
          <h4 className={css.cardTitle}>{textOf("lbAssignmentsHeading")}</h4>
          <span className={css.summary} data-summary>
            {disconnected
              ? textOf("lbAssignmentsDisconnected")
              : count === 0
                ? textOf("lbNoAssignments")
                : textOf("lbAssignedCount", { assignmentCount: count })}
          </span>
        </div>
        <p className={css.text} data-status-line>
          {thread.status === "unavailable"
            ? textOf("lbThreadsUnavailable")
            : ready
              ? textOf("lbThreadsLine", { count: thread.threads.length, coreCount: cores })
              : textOf("lbReadingThreads")}
        </p>
        {ready && (
          <>
            <div className={css.legend}>
              {tagOrder.map((t) => (
                <Mark key={t} tag={t} />
              ))}
            </div>
            <p className={css.text}>{textOf("lbMapIntro")}</p>
            <CpuMap groups={groups} />
          </>
        )}
        <p className={css.note}>{textOf("lbMapNoteLabels")}</p>
        <p className={css.note}>{textOf("lbMapNoteParked")}</p>
        {paused > 0 && <p className={css.note}>{textOf("lbServicesPausedLine", { count: paused })}</p>}
      </section>
    </div>
  );
}
