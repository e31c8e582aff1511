"use client";
// The context-menu editor: the view switch and "Reload items" beside the category switcher, the
// toggle cards of Windows' own items and of app add-ons, and the custom view (locations and their
// items, the detail panel with its actions and menu preview), with the action, add and failure
// dialogs.
import { Button, SegmentedControl, Tooltip } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useLayoutEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";
import type { ContextMenuSnapshot } from "../contract/context_menu";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import {
  addonGroupsOf,
  addonsOff,
  groupActions,
  groupTurnsOff,
  locations,
  onCount,
  presetGroupsOf,
  presetsOff,
  switchActions,
  type ContextMenuView,
  type ToggleGroup,
} from "./contextMenu";
import { AddDialog, ActionDialogs, FailureDialog } from "./ContextMenuDialogs";
import { CustomView } from "./ContextMenuCustom";
import { createContextMenuStore, type ContextMenuState, type ContextMenuStore } from "./contextMenuStore";
import { usePersonalizeStore } from "./context";
import { pageCached, personalizeDeps } from "./deps";
import { ItemIcon } from "./ItemIcon";
import { ToggleSwitch } from "./ToggleSwitch";
import css from "./panels.module.css";

export const useContextMenu = <T,>(store: ContextMenuStore, select: (s: ContextMenuState) => T): T =>
  useStore(store, select);

export function ContextMenuPanel() {
  useLingui();
  const page = usePersonalizeStore();
  const store = pageCached(page, "contextMenu", () => {
    const made = createContextMenuStore({
      ...personalizeDeps(),
      markRestartNeeded: () => page.getState().actions.set({ restartNeeded: true }),
    });
    // Another category opens: the next visit starts on the Windows view. This follows the page's
    // category rather than the panel's unmount, which waits while the next panel is still loading.
    page.subscribe((now, before) => {
      if (before.category === "contextMenu" && now.category !== "contextMenu")
        made.getState().actions.set({ view: "windows", failure: null });
    });
    return made;
  });
  const view = useContextMenu(store, (s) => s.view);
  useEffect(() => {
    void store.getState().actions.read();
  }, [store]);
  return (
    <div className={css.contextMenu} data-context-menu="">
      <Header store={store} />
      <ReloadFailure store={store} />
      {view === "custom" ? <CustomView store={store} /> : <ToggleView store={store} view={view} />}
      <ActionDialogs store={store} />
      <AddDialog store={store} />
      <FailureDialog store={store} />
    </div>
  );
}

// The view switch and "Reload items", drawn into the category header beside its switcher.
function Header({ store }: { store: ContextMenuStore }) {
  useLingui();
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => setSlot(document.getElementById("pz-category-tools")), []);
  const scan = useContextMenu(store, (s) => s.scan);
  const view = useContextMenu(store, (s) => s.view);
  const reading = useContextMenu(store, (s) => s.reading);
  const { set, read } = store.getState().actions;
  const off = scan ? presetsOff(scan) : 0;
  const apps = scan ? addonsOff(scan) : 0;
  const header = (
    <div className={css.headerTools}>
      <SegmentedControl
        size="xs"
        aria-label={textOf("cmViewName")}
        value={view}
        onChange={(v) => set({ view: v as ContextMenuView })}
        data={[
          {
            value: "windows",
            label: off > 0 ? textOf("cmViewWindowsOff", { presetsOff: off }) : textOf("cmViewWindows"),
          },
          { value: "apps", label: apps > 0 ? textOf("cmViewAppsOff", { addonsOff: apps }) : textOf("cmViewApps") },
          { value: "custom", label: textOf("cmViewCustom") },
        ]}
      />
      <Button
        size="xs"
        variant="default"
        leftSection={<Icon name="refresh" size={14} />}
        disabled={reading}
        onClick={() => void read(true)}
      >
        {textOf("cmReload")}
      </Button>
    </div>
  );
  return slot ? createPortal(header, slot) : header;
}

function ReloadFailure({ store }: { store: ContextMenuStore }) {
  useLingui();
  const scan = useContextMenu(store, (s) => s.scan);
  const error = useContextMenu(store, (s) => s.readError);
  if (!scan || !error) return null;
  return (
    <p className={css.errorLine} role="alert" data-reload-failed="">
      {textOf("cmReloadFailed")} {error}
    </p>
  );
}

const viewTexts = {
  windows: {
    description: "cmWindowsDescription",
    loading: "cmWindowsLoading",
    empty: "cmWindowsEmpty",
    failed: "cmWindowsFailed",
  },
  apps: { description: "cmAppsDescription", loading: "cmAppsLoading", empty: "cmAppsEmpty", failed: "cmAppsFailed" },
} as const;

function groupsOf(scan: ContextMenuSnapshot, view: "windows" | "apps"): ToggleGroup[] {
  return view === "windows" ? presetGroupsOf(scan) : addonGroupsOf(scan);
}

function ToggleView({ store, view }: { store: ContextMenuStore; view: "windows" | "apps" }) {
  useLingui();
  const scan = useContextMenu(store, (s) => s.scan);
  const error = useContextMenu(store, (s) => s.readError);
  const texts = viewTexts[view];
  const { read } = store.getState().actions;
  const groups = scan ? groupsOf(scan, view) : [];
  return (
    <>
      <p className={css.dim}>{textOf(texts.description)}</p>
      {!scan ? (
        error ? (
          <div className={css.failed} role="alert">
            <span>{textOf(texts.failed)}</span>
            <Button size="xs" variant="default" onClick={() => void read(true)}>
              {textOf("cmTryAgain")}
            </Button>
          </div>
        ) : (
          <div className={css.toggleGrid} aria-busy="true" aria-label={textOf(texts.loading)}>
            <p className={css.dim}>{textOf(texts.loading)}</p>
            <div className={css.card}>
              {Array.from({ length: 6 }, (_, i) => (
                <div key={i} className={css.skeletonRow40} aria-hidden />
              ))}
            </div>
          </div>
        )
      ) : groups.length === 0 ? (
        <p className={css.empty}>{textOf(texts.empty)}</p>
      ) : (
        <div className={css.toggleGrid} data-toggle-view={view}>
          {groups.map((g) => (
            <ToggleCard key={g.id} store={store} group={g} view={view} classic={scan.classic_menu} />
          ))}
        </div>
      )}
    </>
  );
}

function ToggleCard({
  store,
  group,
  view,
  classic,
}: {
  store: ContextMenuStore;
  group: ToggleGroup;
  view: "windows" | "apps";
  classic: boolean;
}) {
  useLingui();
  const running = useContextMenu(store, (s) => s.running);
  const { run } = store.getState().actions;
  const title = textOf(group.label);
  const off = groupTurnsOff(group.rows);
  const rowLabel = (label: string) => (view === "windows" ? textOf(label) : label);
  return (
    <section className={css.card} aria-label={title} data-toggle-group={group.id}>
      <h3 className={css.cardTitle}>
        {group.icon && <Icon name={group.icon} size={14} />}
        {title}
        <span className={css.cardCount}>{textOf("cmOnOf", { on: onCount(group.rows), 0: group.rows.length })}</span>
        <Button
          size="compact-xs"
          variant="subtle"
          disabled={running}
          onClick={() => void run(groupActions(group.rows))}
        >
          {textOf(off ? "cmTurnAllOff" : "cmTurnAllOn")}
        </Button>
      </h3>
      {view === "apps" && group.id === "store_app" && classic && <p className={css.note}>{textOf("cmClassicInfo")}</p>}
      {group.rows.map((row) => {
        const label = rowLabel(row.label);
        return (
          <div key={row.key} className={css.toggleRow} data-toggle-row={row.key}>
            <span className={css.iconColumn}>
              <ItemIcon name={label} icon={row.icon} size={16} />
            </span>
            <span className={css.rowLabel}>
              <span className={css.ellipsis}>{label}</span>
              {row.state === "partly_hidden" && <span className={css.tagLabel}>{textOf("cmPartlyHidden")}</span>}
            </span>
            {row.machine && (
              <Tooltip label={textOf("cmForEveryone")} withArrow>
                <span className={css.people} tabIndex={0} role="img" aria-label={textOf("cmForEveryone")}>
                  <Icon name="users" size={14} />
                </span>
              </Tooltip>
            )}
            <ToggleSwitch
              checked={row.state === "shown"}
              disabled={running}
              label={label}
              onChange={() => void run(switchActions(row))}
            />
          </div>
        );
      })}
    </section>
  );
}

export default ContextMenuPanel;
