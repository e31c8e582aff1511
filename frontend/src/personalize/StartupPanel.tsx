"use client";
// The startup apps panel: what starts at sign-in for the user and for everyone, one switch each,
// with the problems of the read, a filter and each item's details.
import { Alert, Button, SegmentedControl } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo } from "react";
import { useStore } from "zustand";
import type { StartupItem, StartupItemsStatus, StartupScope } from "../contract/startup";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { usePersonalizeStore } from "./context";
import { pageCached, personalizeDeps } from "./deps";
import { ItemIcon } from "./ItemIcon";
import { ToggleSwitch } from "./ToggleSwitch";
import {
  failingSources,
  listMessageName,
  lockOf,
  passesFilter,
  registeredInName,
  softwareKind,
  sourceTextName,
  type StartupFilter,
} from "./startup";
import { createStartupStore, type StartupState, type StartupStore } from "./startupStore";
import css from "./panels.module.css";

function useStartup<T>(store: StartupStore, select: (s: StartupState) => T): T {
  return useStore(store, select);
}

const filters: StartupFilter[] = ["all", "on", "off"];
const filterName: Record<StartupFilter, string> = { all: "suFilterAll", on: "suFilterOn", off: "suFilterOff" };
const cards: { scope: StartupScope; title: string }[] = [
  { scope: "currentUser", title: "suJustYou" },
  { scope: "allUsers", title: "suEveryone" },
];

export function StartupPanel() {
  useLingui();
  const page = usePersonalizeStore();
  const store = pageCached(page, "startupApps", () => createStartupStore(personalizeDeps()));
  const list = useStartup(store, (s) => s.list);
  const reading = useStartup(store, (s) => s.reading);
  const readFailed = useStartup(store, (s) => s.readFailed);
  const filter = useStartup(store, (s) => s.filter);
  const { read, setFilter } = store.getState().actions;

  useEffect(() => {
    void read();
    // Shown again after being hidden: what starts may have changed meanwhile.
    const onVisibility = () => {
      if (!document.hidden) void read();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      store.getState().actions.dispose();
    };
  }, [store, read]);

  const items = list?.items ?? [];
  const sources = list ? failingSources(list.diagnostics) : [];
  const problems = readFailed || sources.length > 0;
  const onCount = items.filter((i) => i.enabled).length;
  const shown = items.filter((i) => passesFilter(i, filter));
  const message = listMessageName(list, filter, problems);
  const machineItems = items.some((i) => i.scope === "allUsers");
  const serviceNote = list !== null && !list.serviceConnected && machineItems;
  const adminNote = list !== null && list.serviceConnected && !list.canWriteMachineItems && machineItems;

  return (
    <div className={css.startup} data-startup-panel="">
      <div className={css.toolbar}>
        <span className={css.countLine} data-startup-count="">
          {list && !problems ? textOf("suCountLine", { onCount, 0: items.length }) : null}
        </span>
        <SegmentedControl
          size="xs"
          aria-label={textOf("suFilterName")}
          value={filter}
          data={filters.map((f) => ({ value: f, label: textOf(filterName[f]) }))}
          onChange={(v) => setFilter(v as StartupFilter)}
        />
        <Button
          size="xs"
          variant="default"
          leftSection={<Icon name="refresh" size={14} />}
          disabled={reading}
          onClick={() => void read()}
        >
          {textOf("suReload")}
        </Button>
      </div>
      {serviceNote && (
        <p className={css.note} data-service-note="">
          {textOf("suServiceNote")}
        </p>
      )}
      {adminNote && (
        <p className={css.note} data-admin-note="">
          {textOf("suAdminNote")}
        </p>
      )}
      {problems && (
        <Alert color="red" variant="light" icon={<Icon name="warning" size={16} />} data-startup-problems="">
          <div className={css.alertBody}>
            <span>{textOf(list ? "suProblemsPartial" : "suProblemsNone")}</span>
            {sources.length > 0 && (
              <ul className={css.sources}>
                {sources.map((s) => (
                  <li key={s}>{textOf(sourceTextName(s))}</li>
                ))}
              </ul>
            )}
            <div>
              <Button size="xs" variant="default" disabled={reading} onClick={() => void read()}>
                {textOf("suTryAgain")}
              </Button>
            </div>
          </div>
        </Alert>
      )}
      {list === null && !readFailed ? (
        <div className={css.card} aria-busy="true" aria-label={textOf("suLoading")}>
          <p className={css.dim}>{textOf("suLoading")}</p>
          {Array.from({ length: 5 }, (_, i) => (
            <div key={i} className={css.skeletonRow48} aria-hidden />
          ))}
        </div>
      ) : message ? (
        <p className={css.empty}>{textOf(message)}</p>
      ) : (
        cards.map(({ scope, title }) => {
          const inCard = shown.filter((i) => i.scope === scope);
          if (inCard.length === 0) return null;
          return (
            <section key={scope} className={css.card} aria-label={textOf(title)} data-startup-card={scope}>
              <h3 className={css.cardTitle}>{textOf(title)}</h3>
              {inCard.map((item) => (
                <StartupRow key={item.id} store={store} item={item} list={list} />
              ))}
            </section>
          );
        })
      )}
      <DetailsDialog store={store} />
    </div>
  );
}

function StartupRow({
  store,
  item,
  list,
}: {
  store: StartupStore;
  item: StartupItem;
  list: StartupItemsStatus | null;
}) {
  useLingui();
  const pending = useStartup(store, (s) => s.switching.get(item.id));
  const { toggle, showDetails } = store.getState().actions;
  const lock = lockOf(item, list ?? { serviceConnected: false, canWriteMachineItems: false });
  return (
    <div className={css.startupRow} data-startup-id={item.id}>
      <span className={css.iconColumn}>
        <ItemIcon name={item.name} icon={item.icon} />
      </span>
      <div className={css.rowText}>
        <div className={css.rowLabel}>
          <span className={css.ellipsis}>{item.name}</span>
          {!item.targetExists && <span className={css.warnTag}>{textOf("suFileMissing")}</span>}
        </div>
        <div className={css.rowDescription}>{item.publisher ?? textOf("suUnknownPublisher")}</div>
      </div>
      <button
        type="button"
        className={css.linkButton}
        aria-label={textOf("suDetailsFor", { 0: item.name })}
        onClick={() => showDetails(item.id)}
      >
        {textOf("suDetails")}
      </button>
      <ToggleSwitch
        checked={pending ?? item.enabled}
        disabled={lock !== null || pending !== undefined}
        label={item.name}
        onChange={() => void toggle(item.id)}
      />
    </div>
  );
}

function DetailsDialog({ store }: { store: StartupStore }) {
  useLingui();
  const id = useStartup(store, (s) => s.detailsId);
  const list = useStartup(store, (s) => s.list);
  const { showDetails } = store.getState().actions;
  const item = useMemo(() => list?.items.find((i) => i.id === id), [list, id]);
  const close = () => showDetails(null);
  if (!item || !list) return <Modal opened={false} onClose={close} />;
  const lock = lockOf(item, list);
  const kind = softwareKind(item);
  const warnings = [
    lock === "policy" && "suWarnPolicy",
    lock === "service" && "suWarnService",
    lock === "admin" && "suWarnAdmin",
    kind === "security" && "suWarnSecurity",
    kind === "hardware" && "suWarnHardware",
  ].filter((w): w is string => w !== false);
  const facts: [string, string | null][] = [
    ["suFactPublisher", item.publisher ?? textOf("suUnknownPublisher")],
    ["suFactStatus", textOf(item.enabled ? "suStatusOn" : "suStatusOff")],
    ["suFactStartsFor", textOf(item.scope === "allUsers" ? "suEveryone" : "suJustYou")],
    ["suFactRegisteredIn", textOf(registeredInName(item.kind))],
    ["suFactLocation", item.location || null],
    [
      "suFactProgram",
      item.target ? (item.targetExists ? item.target : textOf("suProgramMissing", { 0: item.target })) : null,
    ],
    ["suFactCommand", item.command || null],
  ];
  return (
    <Modal opened onClose={close} title={item.name} centered size="lg" data-startup-details="">
      {warnings.map((w) => (
        <p key={w} className={css.warning} data-warning={w}>
          <Icon name="warning" size={16} />
          <span>{textOf(w)}</span>
        </p>
      ))}
      <dl className={css.facts}>
        {facts
          .filter((f): f is [string, string] => f[1] !== null)
          .map(([name, value]) => (
            <div key={name} className={css.fact}>
              <dt>{textOf(name)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <p className={css.dim}>{textOf("suFootnote")}</p>
      <div className={css.dialogFooter}>
        <Button size="xs" onClick={close}>
          {textOf("suClose")}
        </Button>
      </div>
    </Modal>
  );
}

export default StartupPanel;
