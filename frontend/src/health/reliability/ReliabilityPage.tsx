"use client";
// "/health/reliability": the crash and reliability events of the system snapshot, grouped and
// expandable, and clearing the Windows Application and System event logs. Event texts come from
// any program on the machine: they are shown as text, never as markup.
import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { memo, useMemo, useRef, useState } from "react";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { i18n } from "../../shell/i18n/catalogue";
import { useSystemState } from "../../shell/startup/GlobalStateProvider";
import { HealthAreaLayout } from "../HealthAreaLayout";
import { clearEventLogs } from "./clear";
import { crashGroups, reliabilityCount, reliabilityGroups, snapshotEvents, type EventGroup } from "./events";
import css from "./reliability.module.css";

const lineLabels = {
  Time: "rlTime",
  Event: "rlEvent",
  Message: "rlMessage",
  Source: "rlSource",
  Product: "rlProduct",
} as const;

const Group = memo(function Group({ group }: { group: EventGroup }) {
  useLingui();
  const [open, setOpen] = useState(false);
  const title = group.title.kind === "crash" ? textOf("rlSystemEvent", { 0: group.title.code }) : group.title.name;
  return (
    <li className={css.group} data-open={open}>
      <button type="button" className={css.groupHead} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={css.chevron}>
          <Icon name="chevronRight" size={14} />
        </span>
        <span className={css.groupTitle}>{title}</span>
        <span className={css.groupDate}>{group.date}</span>
      </button>
      {open && (
        <div className={css.entries}>
          {group.entries.map((lines, i) => (
            <dl key={i} className={css.entry}>
              {lines.map((line) => (
                <div key={line.label} className={css.line}>
                  <dt>{textOf(lineLabels[line.label])}:</dt>
                  <dd>{line.missing ? textOf("rlNoMessage") : line.value}</dd>
                </div>
              ))}
            </dl>
          ))}
        </div>
      )}
    </li>
  );
});

function EventCard({
  title,
  icon,
  count,
  groups,
  empty,
}: {
  title: string;
  icon: string;
  count: number | null;
  groups: EventGroup[] | null;
  empty: string;
}) {
  return (
    <section className={css.card} data-artwork-surface="card" aria-label={title}>
      <header className={css.cardHead}>
        <Icon name={icon} size={18} />
        <h3 className={css.cardTitle}>{title}</h3>
        <span className={css.count}>{count === null ? "—" : count}</span>
      </header>
      <div className={css.list}>
        {groups === null ? (
          <p className={css.placeholder}>{textOf("rlLoading")}</p>
        ) : groups.length === 0 ? (
          <p className={css.placeholder}>{empty}</p>
        ) : (
          <ul className={css.groups}>
            {groups.map((g) => (
              <Group key={g.key} group={g} />
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

export function ReliabilityPage() {
  useLingui();
  const { system } = useSystemState();
  const { isConnected } = useServiceConnection();
  const [clearing, setClearing] = useState(false);
  const locale = i18n.locale || "en";
  // Snapshots arrive every few seconds with the same events: the groups (and so the rendered
  // lists) are rebuilt only when the events themselves change.
  const events = useMemo(() => (system ? snapshotEvents(system) : null), [system]);
  const eventsKey = events ? JSON.stringify(events) : null;
  const latest = useRef(events);
  latest.current = events;
  const view = useMemo(() => {
    if (!latest.current) return null;
    const { crash, reliability } = latest.current;
    return {
      crashCount: crash.length,
      crash: crashGroups(crash, locale),
      reliabilityCount: reliabilityCount(reliability),
      reliability: reliabilityGroups(reliability, locale),
    };
  }, [eventsKey, locale]);

  const clear = () => {
    setClearing(true);
    void clearEventLogs(isConnected)
      .then((outcome) =>
        notifications.show({ color: outcome.tone === "success" ? "green" : "red", message: textOf(outcome.text) }),
      )
      .finally(() => setClearing(false));
  };

  return (
    <HealthAreaLayout article="reliability">
      <div className={css.page}>
        <p className={css.intro}>{textOf("rlIntro")}</p>
        {!isConnected && <p className={css.disconnected}>{textOf("rlDisconnected")}</p>}
        <div className={css.cards}>
          <EventCard
            title={textOf("rlCrashEvents")}
            icon="warning"
            count={view?.crashCount ?? null}
            groups={view?.crash ?? null}
            empty={textOf("rlNoCrash")}
          />
          <EventCard
            title={textOf("rlReliabilityEvents")}
            icon="activity"
            count={view?.reliabilityCount ?? null}
            groups={view?.reliability ?? null}
            empty={textOf("rlNoReliability")}
          />
        </div>
        <div className={css.clear} data-artwork-surface="card">
          <p>{textOf("rlClearLine")}</p>
          <Button
            color="red"
            variant="light"
            leftSection={<Icon name="trash" size={16} />}
            disabled={clearing || !isConnected}
            title={!isConnected ? textOf("optServiceDisconnected") : undefined}
            onClick={clear}
          >
            {clearing ? textOf("rlClearing") : textOf("rlClear")}
          </Button>
        </div>
      </div>
    </HealthAreaLayout>
  );
}
