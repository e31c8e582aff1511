"use client";
// The "Add Application" dialog of the VPN settings page: the default list (cached for the page's
// life and refreshed quietly), searches with category filters, "Load All Apps" with local
// filtering afterwards, and "Browse for Apps Manually". Rows have a fixed height and only the
// visible ones are drawn, so the whole catalogue paints as fast as one screen of it.
import { Badge, Button, Chip, Loader, TextInput } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import {
  browseFailureText,
  countsText,
  filterCategories,
  filterLocally,
  resultsLimited,
  SearchRunner,
  type AppCatalogue,
  type CatalogueApp,
  type FilterCategory,
} from "./appCatalogue";
import { appRefusalText, type AppCandidate, type AppRefusal, type EditResult } from "./splitTunnel";
import { realSchedule } from "./splitTunnelApply";
import css from "./appPicker.module.css";

export const pickerRowHeight = 48;
const listHeight = 384;
const overscanRows = 6;

const categoryNames: Record<FilterCategory, string> = { game: "apGames", user_installed: "apUserInstalled" };

export interface AppPickerProps {
  opened: boolean;
  onClose(): void;
  catalogue: AppCatalogue;
  busy: boolean;
  addApp(candidate: AppCandidate): EditResult<AppRefusal>;
}

export function AppPicker({ opened, onClose, catalogue, busy, addApp }: AppPickerProps) {
  const [query, setQuery] = useState("");
  const [categories, setCategories] = useState<FilterCategory[]>([]);
  const [defaults, setDefaults] = useState<CatalogueApp[] | null>(catalogue.defaultList);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [found, setFound] = useState<{ apps: CatalogueApp[]; error: string | null } | null>(null);
  const [searching, setSearching] = useState(false);
  const [all, setAll] = useState<CatalogueApp[] | null>(null);
  const [allLoading, setAllLoading] = useState(false);
  const runner = useMemo(() => new SearchRunner(catalogue, realSchedule, setFound, setSearching), [catalogue]);

  // Opening: the cached list at once and a quiet refresh, else the one shared request.
  useEffect(() => {
    if (!opened) return;
    let live = true;
    if (catalogue.defaultList) {
      setDefaults(catalogue.defaultList);
      void catalogue.refreshDefault().then((list) => live && list && setDefaults(list));
    } else {
      setLoading(true);
      catalogue.loadDefault().then(
        (list) => live && (setDefaults(list), setLoadError(null), setLoading(false)),
        (error: unknown) => live && (setLoadError(errorText(error)), setLoading(false)),
      );
    }
    return () => {
      live = false;
    };
  }, [opened, catalogue]);

  const filtering = query.trim() !== "" || categories.length > 0;
  useEffect(() => {
    if (all || !filtering) {
      runner.cancel();
      setFound(null);
      return;
    }
    runner.request(query, categories);
  }, [query, categories, all, filtering, runner]);
  useEffect(() => () => runner.cancel(), [runner]);

  const close = () => {
    setQuery("");
    onClose();
  };
  const choose = (app: { name: string; full_path: string; icon?: string | null }, added?: string) => {
    const result = addApp({ name: app.name, full_path: app.full_path, icon: app.icon ?? null });
    if (!result.ok) return void notifications.show({ color: "red", message: appRefusalText(result.reason) });
    close();
    if (added) notifications.show({ color: "green", message: added });
  };
  const browse = async () => {
    if (busy) return;
    try {
      const picked = (await invoke("select_exe_file")) as {
        name: string;
        full_path: string;
        icon?: string | null;
      } | null;
      if (picked) choose(picked, textOf("apAdded"));
    } catch (error) {
      notifications.show({ color: "red", message: browseFailureText(error) });
    }
  };
  const loadAll = async () => {
    setAllLoading(true);
    try {
      const list = await catalogue.loadAll((withIcons) => setAll(withIcons));
      setAll((current) => current ?? list);
    } catch (error) {
      notifications.show({ color: "red", message: errorText(error) });
    } finally {
      setAllLoading(false);
    }
  };
  const retry = () => {
    setLoading(true);
    setLoadError(null);
    setFound(null);
    setAll(null);
    catalogue.reset().then(
      (list) => (setDefaults(list), setLoading(false)),
      (error: unknown) => (setLoadError(errorText(error)), setLoading(false)),
    );
  };
  const toggleCategory = (c: FilterCategory) =>
    setCategories((cs) => (cs.includes(c) ? cs.filter((x) => x !== c) : [...cs, c]));

  const rows = all ? filterLocally(all, query, categories) : filtering ? (found?.apps ?? []) : (defaults ?? []);
  const searchError = !all && filtering ? (found?.error ?? null) : null;
  const hasQuery = query.trim() !== "";

  return (
    <Modal opened={opened} onClose={close} title={textOf("vsAddApplication")} centered size="lg" radius="lg">
      <div className={css.picker} data-picker>
        <TextInput
          value={query}
          onChange={(e) => setQuery(e.currentTarget.value)}
          placeholder={textOf("apSearch")}
          aria-label={textOf("apSearch")}
          leftSection={<Icon name="search" size={14} />}
          rightSection={searching ? <Loader size={14} /> : null}
          data-autofocus
        />
        <div className={css.filters}>
          <span className={css.muted}>{textOf("apFilter")}</span>
          {filterCategories.map((c) => (
            <Chip key={c} size="xs" checked={categories.includes(c)} onChange={() => toggleCategory(c)}>
              {textOf(categoryNames[c])}
            </Chip>
          ))}
          <Button
            size="compact-xs"
            variant="subtle"
            disabled={categories.length === 0}
            onClick={() => setCategories([])}
          >
            {textOf("apClear")}
          </Button>
          <span className={css.grow} />
          {!all && (
            <Button
              size="compact-xs"
              variant="default"
              loading={allLoading}
              disabled={searching || loading || allLoading}
              onClick={() => void loadAll()}
            >
              {textOf("apLoadAll")}
            </Button>
          )}
        </div>
        {loading ? (
          <div className={css.centre} style={{ height: listHeight }}>
            <Loader size="sm" />
            <span className={css.muted}>{textOf("apLoading")}</span>
          </div>
        ) : loadError !== null ? (
          <div className={css.centre} style={{ height: listHeight }} role="alert">
            <span>{loadError}</span>
            <Button size="xs" variant="default" onClick={retry}>
              {textOf("apRetry")}
            </Button>
          </div>
        ) : (
          <>
            <div className={css.counts}>
              <span data-counts>{countsText(rows.length, hasQuery, all !== null)}</span>
              {resultsLimited(rows.length, all !== null) && (
                <Badge size="xs" variant="light" color="yellow">
                  {textOf("apLimited")}
                </Badge>
              )}
            </div>
            {searchError !== null && (
              <span className={css.error} role="alert">
                {searchError}
              </span>
            )}
            {rows.length === 0 ? (
              <div className={css.centre} style={{ height: listHeight }}>
                <span className={css.muted}>{textOf(hasQuery ? "apNoMatch" : "apNone")}</span>
              </div>
            ) : (
              <AppRows rows={rows} onChoose={(app) => choose(app)} />
            )}
          </>
        )}
        <Button
          variant="default"
          leftSection={<Icon name="plus" size={14} />}
          disabled={busy}
          onClick={() => void browse()}
        >
          {textOf("apBrowse")}
        </Button>
      </div>
    </Modal>
  );
}

// Fixed-height rows, only the visible window (and a few either side) drawn.
function AppRows({ rows, onChoose }: { rows: CatalogueApp[]; onChoose(app: CatalogueApp): void }) {
  const [scrollTop, setScrollTop] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (box.current && box.current.scrollTop > rows.length * pickerRowHeight) box.current.scrollTop = 0;
  }, [rows]);
  const first = Math.max(0, Math.floor(scrollTop / pickerRowHeight) - overscanRows);
  const last = Math.min(rows.length, Math.ceil((scrollTop + listHeight) / pickerRowHeight) + overscanRows);
  return (
    <div
      ref={box}
      className={css.rows}
      style={{ height: listHeight }}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      role="list"
      data-rows={rows.length}
    >
      <div style={{ height: rows.length * pickerRowHeight, position: "relative" }}>
        {rows.slice(first, last).map((app, i) => (
          <button
            key={app.full_path}
            type="button"
            role="listitem"
            className={css.row}
            style={{ top: (first + i) * pickerRowHeight, height: pickerRowHeight }}
            onClick={() => onChoose(app)}
            data-app-row={app.name}
          >
            {app.icon ? (
              <img src={app.icon} alt="" width={20} height={20} />
            ) : (
              <span className={css.iconPlaceholder} aria-hidden>
                <Icon name="monitor" size={14} />
              </span>
            )}
            <span className={css.rowText}>
              <span className={css.rowName}>
                {app.name}
                {app.category === "game" && (
                  <Badge size="xs" variant="light">
                    {textOf("apGameBadge")}
                  </Badge>
                )}
              </span>
              <span className={css.rowPath}>{app.full_path}</span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}
