"use client";
// The context-menu editor's custom view: one card per location with its top-level items on the
// left (a scrolling list at most 65 % of the window high), the selected item's details, actions
// and menu preview on the right.
import { Button, Loader, Slider } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useState } from "react";
import { useStore } from "zustand";
import type { ContextMenuEntry } from "../contract/context_menu";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { locationTarget, locations, offersFor, pathTo, submenuTarget } from "./contextMenu";
import type { ContextMenuState, ContextMenuStore } from "./contextMenuStore";
import { ItemIcon } from "./ItemIcon";
import { shownName } from "./itemIcon";
import css from "./panels.module.css";

const use = <T,>(store: ContextMenuStore, select: (s: ContextMenuState) => T): T => useStore(store, select);

export function CustomView({ store }: { store: ContextMenuStore }) {
  useLingui();
  const scan = use(store, (s) => s.scan);
  const reading = use(store, (s) => s.reading);
  const error = use(store, (s) => s.readError);
  const selectedId = use(store, (s) => s.selectedId);
  const running = use(store, (s) => s.running);
  const { set, read } = store.getState().actions;
  const path = scan && selectedId ? pathTo(scan, selectedId) : null;
  return (
    <>
      <p className={css.dim}>
        {textOf("cmCustomDescription")}{" "}
        {reading && <Loader size={12} aria-label={textOf("cmCustomSpinner")} className={css.inlineSpinner} />}
      </p>
      <div className={css.split} data-custom-view="">
        <div className={css.locationList}>
          {!scan ? (
            error ? (
              <div className={css.failed} role="alert">
                <span>{textOf("cmCustomFailed")}</span>
                <Button size="xs" variant="default" onClick={() => void read(true)}>
                  {textOf("cmTryAgain")}
                </Button>
              </div>
            ) : (
              <div className={css.card} aria-busy="true">
                <p className={css.dim}>{textOf("cmCustomLoading")}</p>
                {Array.from({ length: 6 }, (_, i) => (
                  <div key={i} className={css.skeletonRow40} aria-hidden />
                ))}
              </div>
            )
          ) : (
            locations.map((location) => {
              const label = textOf(location.label);
              const items = scan.entries.filter((e) => e.location === location.id).map((e) => e.entry);
              return (
                <section key={location.id} className={css.card} aria-label={label} data-location={location.id}>
                  <h3 className={css.cardTitle}>
                    <Icon name={location.id === "all_files" ? "document" : "folder"} size={14} />
                    {label}
                    <span className={css.cardCount}>{items.length}</span>
                    <Button
                      size="compact-xs"
                      variant="subtle"
                      leftSection={<Icon name="plus" size={12} />}
                      aria-label={textOf("cmAddItemTo", { target: label })}
                      disabled={running}
                      onClick={() =>
                        set({ addTarget: locationTarget(location, label, scan.can_write_machine_commands) })
                      }
                    >
                      {textOf("cmAddItem")}
                    </Button>
                  </h3>
                  {items.length === 0 ? (
                    <p className={css.dim}>{textOf("cmNoCustomItems")}</p>
                  ) : (
                    items.map((entry) => (
                      <EntryRow
                        key={entry.id}
                        entry={entry}
                        selected={selectedId === entry.id}
                        holdsSelection={path !== null && path.length > 1 && path[0]!.id === entry.id}
                        onSelect={() => set({ selectedId: entry.id })}
                      />
                    ))
                  )}
                </section>
              );
            })
          )}
        </div>
        <DetailPanel store={store} path={path} />
      </div>
    </>
  );
}

function EntryRow({
  entry,
  selected,
  holdsSelection,
  onSelect,
}: {
  entry: ContextMenuEntry;
  selected: boolean;
  holdsSelection: boolean;
  onSelect: () => void;
}) {
  const name = shownName(entry.name);
  return (
    <button
      type="button"
      className={css.entryRow}
      aria-pressed={selected}
      data-entry-id={entry.id}
      data-holds-selection={holdsSelection || undefined}
      onClick={onSelect}
    >
      <span className={css.iconColumn}>
        <ItemIcon name={name} icon={entry.icon} />
      </span>
      <span className={css.rowText}>
        <span className={css.ellipsis}>{name}</span>
        {entry.kind === "submenu" && (
          <span className={css.rowDescription}>{textOf("cmSubmenuItems", { 0: entry.children.length })}</span>
        )}
      </span>
      {entry.extended && <span className={css.tagLabel}>{textOf("cmShiftTag")}</span>}
      {entry.disabled && <span className={css.warnTag}>{textOf("cmDisabledTag")}</span>}
    </button>
  );
}

function DetailPanel({ store, path }: { store: ContextMenuStore; path: ContextMenuEntry[] | null }) {
  useLingui();
  const scan = use(store, (s) => s.scan);
  const running = use(store, (s) => s.running);
  const { set, run } = store.getState().actions;
  const entry = path?.at(-1);
  if (!entry || !scan)
    return (
      <aside className={`${css.card} ${css.detail}`} data-detail="">
        <h3 className={css.detailTitle}>{textOf("cmSelectTitle")}</h3>
        <p className={css.dim}>{textOf("cmSelectText")}</p>
      </aside>
    );
  const offers = offersFor(entry, scan.can_write_machine_commands);
  const visibility = entry.disabled ? "red" : entry.extended ? "orange" : "green";
  return (
    <aside className={`${css.card} ${css.detail}`} data-detail="" aria-label={shownName(entry.name)}>
      <h3 className={css.detailTitle}>{shownName(entry.name)}</h3>
      <p className={css.dim}>
        {textOf(entry.kind === "submenu" ? "cmKindSubmenu" : "cmKindCommand")} ·{" "}
        {textOf(entry.scope === "machine" ? "cmScopeMachine" : "cmScopeUser")}
      </p>
      {path!.length > 0 && path![0]!.kind === "submenu" && <MenuPreview store={store} path={path!} />}
      <dl className={css.facts}>
        <div className={css.fact}>
          <dt>{textOf("cmVisibility")}</dt>
          <dd data-visibility="">
            {offers.toggle ? (
              <>
                <span className={css.dot} data-colour={visibility} aria-hidden />
                {textOf(entry.disabled ? "cmVisDisabled" : entry.extended ? "cmVisShift" : "cmVisAlways")}
              </>
            ) : (
              textOf("cmVisWindows")
            )}
          </dd>
        </div>
        {entry.kind === "command" ? (
          <div className={css.fact}>
            <dt>{textOf("cmCommand")}</dt>
            <dd className={css.mono}>
              {entry.delegate_execute
                ? textOf("cmHandledByWindows")
                : entry.command.trim() !== ""
                  ? entry.command
                  : textOf("cmNoCommand")}
            </dd>
          </div>
        ) : (
          <div className={css.fact}>
            <dt>{textOf("cmItems")}</dt>
            <dd>{textOf("cmItemCount", { 0: entry.children.length })}</dd>
          </div>
        )}
        <div className={css.fact}>
          <dt>{textOf("cmRegistryPath")}</dt>
          <dd className={css.mono}>{entry.reg_path}</dd>
        </div>
      </dl>
      {offers.readOnly ? (
        <div className={css.readOnly}>
          <strong>{textOf("cmReadOnly")}</strong>
          <p className={css.dim}>{textOf("cmReadOnlyText")}</p>
        </div>
      ) : null}
      <div className={css.actions} data-actions="">
        {offers.rename && (
          <Button
            size="xs"
            variant="default"
            disabled={running}
            onClick={() => set({ dialog: { kind: "rename", id: entry.id }, dialogError: null })}
          >
            {textOf("cmRename")}
          </Button>
        )}
        {offers.addItem && (
          <Button
            size="xs"
            variant="default"
            disabled={running || !offers.addItem.enabled}
            onClick={() => set({ addTarget: submenuTarget(entry) })}
          >
            {textOf("cmAddItem")}
          </Button>
        )}
        {offers.editCommand && (
          <Button
            size="xs"
            variant="default"
            disabled={running || !offers.editCommand.enabled}
            onClick={() => set({ dialog: { kind: "command", id: entry.id }, dialogError: null })}
          >
            {textOf(offers.editCommand.adds ? "cmAddCommand" : "cmEditCommand")}
          </Button>
        )}
        {offers.toggle && (
          <Button
            size="xs"
            variant="default"
            disabled={running}
            onClick={() =>
              void run([
                { type: "set_enabled", target_path: entry.reg_path, scope: entry.scope, enabled: entry.disabled },
              ])
            }
          >
            {textOf(entry.disabled ? "cmEnable" : "cmDisable")}
          </Button>
        )}
        {offers.delete && (
          <Button
            size="xs"
            variant="light"
            color="red"
            disabled={running}
            onClick={() => set({ dialog: { kind: "delete", id: entry.id }, dialogError: null })}
          >
            {textOf("cmDelete")}
          </Button>
        )}
      </div>
      {entry.kind === "submenu" && !offers.addItem && <p className={css.dim}>{textOf("cmSharedSubmenuNote")}</p>}
      {offers.needsAdministrator && (
        <p className={css.note} data-admin-note="">
          {textOf("cmAdminNote")}
        </p>
      )}
    </aside>
  );
}

const flyoutRowPx = 30;

// The top-level submenu and every submenu on the selection's path as side-by-side flyouts, two
// levels at a time, each starting at the row of its parent item.
function MenuPreview({ store, path }: { store: ContextMenuStore; path: ContextMenuEntry[] }) {
  useLingui();
  const { set } = store.getState().actions;
  const submenus = path.filter((e): e is Extract<ContextMenuEntry, { kind: "submenu" }> => e.kind === "submenu");
  const deepest = Math.max(0, submenus.length - 2);
  const [chosen, setChosen] = useState<number | null>(null);
  const first = Math.min(chosen ?? deepest, deepest);
  const tops: number[] = [0];
  for (let i = 1; i < submenus.length; i++)
    tops[i] = tops[i - 1]! + submenus[i - 1]!.children.findIndex((c) => c.id === submenus[i]!.id) * flyoutRowPx;
  const shown = submenus.slice(first, first + 2);
  const base = tops[first]!;
  return (
    <div className={css.preview} data-preview="">
      <span className={css.fieldLabel}>{textOf("cmPreview")}</span>
      {submenus.length > 2 && (
        <Slider
          className={css.levelSlider}
          size="sm"
          min={0}
          max={deepest}
          step={1}
          value={first}
          label={(v) => v + 1}
          onChange={setChosen}
          aria-label={textOf("cmSubmenuLevel")}
          thumbLabel={textOf("cmSubmenuLevel")}
        />
      )}
      <div className={css.flyouts}>
        {shown.map((menu, i) => (
          <div
            key={menu.id}
            className={css.flyout}
            style={{ marginTop: tops[first + i]! - base }}
            role="menu"
            aria-label={shownName(menu.name)}
            data-flyout={first + i}
          >
            {menu.children.length === 0 ? (
              <span className={css.flyoutEmpty}>{textOf("cmEmptySubmenu")}</span>
            ) : (
              menu.children.map((child) => (
                <button
                  key={child.id}
                  type="button"
                  role="menuitem"
                  className={css.flyoutRow}
                  style={{ height: flyoutRowPx }}
                  data-on-path={path.some((p) => p.id === child.id) || undefined}
                  onClick={() => set({ selectedId: child.id })}
                >
                  <ItemIcon name={shownName(child.name)} icon={child.icon} size={16} />
                  <span className={css.ellipsis}>{shownName(child.name)}</span>
                  {child.kind === "submenu" && <Icon name="chevronRight" size={12} />}
                </button>
              ))
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
