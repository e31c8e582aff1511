"use client";
// The /personalize page: the summary card, the main card (home view with search and the category
// grid, or one category), the review of all changes, the category reset and the keep-or-revert
// dialog of a display change. Every visit builds a new store and loads the status afresh.
import { Badge, Button, Menu, TextInput, Tooltip } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { Suspense, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { useCurrentCrumbOverride, useExtraBreadcrumbs } from "../shell/navigation/BreadcrumbProvider";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { AnimatedNumber } from "../shell/kit/widgets";
import { i18n } from "../shell/i18n/catalogue";
import {
  categories,
  categoryButtonName,
  categoryById,
  categoryDescriptionName,
  categoryIntroName,
  type Category,
} from "./catalogue";
import { PersonalizeContext, usePersonalize, usePersonalizeActions } from "./context";
import {
  categoryCount,
  categoryNotes,
  categoryTitle,
  isChanged,
  itemDescription,
  itemLabel,
  joinedWithAnd,
  reviewValueLabel,
  search,
  totalChanged,
  valueOf,
  visibleItems,
} from "./rules";
import { CategorySettings } from "./CategorySettings";
import { HelpCard } from "./SettingRow";
import { createPersonalizeStore, type PersonalizeStore } from "./store";
import { personalizeDeps } from "./deps";
import { toolPanels } from "./toolPanels";
import css from "./personalize.module.css";

export const summaryCountMs = 800;
const highlightFlashMs = 1600;

function newStore(): PersonalizeStore {
  return createPersonalizeStore(personalizeDeps());
}

export function PersonalizePage() {
  useLingui();
  const [store] = useState(newStore);
  useEffect(() => {
    const { actions } = store.getState();
    void actions.load();
    const onFocus = () => {
      if (!document.hidden) void actions.refreshPower();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("focus", onFocus);
      actions.dispose();
    };
  }, [store]);
  return (
    <PersonalizeContext.Provider value={store}>
      <div className={css.page} data-personalize="">
        <Summary />
        <MainCard />
        <ReviewDialog />
        <CategoryResetDialog />
        <KeepDialog />
      </div>
    </PersonalizeContext.Provider>
  );
}

function useChangedTotal(): number | null {
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  return useMemo(() => (status && defaults ? totalChanged(status, defaults) : null), [status, defaults]);
}

function Summary() {
  useLingui();
  const changed = useChangedTotal();
  const restartNeeded = usePersonalize((s) => s.restartNeeded);
  const restarting = usePersonalize((s) => s.restarting);
  const { restartExplorer, set } = usePersonalizeActions();
  return (
    <section className={css.summary} aria-label={textOf("pzYourSetup")}>
      <div className={css.summaryText}>
        <div className={css.summaryTitle}>{textOf("pzYourSetup")}</div>
        <div className={css.summaryLine} data-summary="">
          {changed === null ? (
            <span className={css.dim}>{textOf("pzReading")}</span>
          ) : changed === 0 ? (
            textOf("pzAllDefault")
          ) : (
            <>
              <span className={css.summaryCount}>
                <AnimatedNumber value={changed} durationMs={summaryCountMs} />
              </span>{" "}
              {textOf("pzChangesFromDefaults", { changed })}
            </>
          )}
        </div>
      </div>
      <div className={css.summaryActions}>
        {restartNeeded && (
          <Badge color="yellow" variant="light" data-restart-needed="">
            {textOf("pzRestartNeeded")}
          </Badge>
        )}
        <Button size="xs" variant="default" disabled={!changed} onClick={() => set({ reviewOpen: true })}>
          {textOf("pzReviewChanges")}
        </Button>
        <Button
          size="xs"
          variant={restartNeeded ? "filled" : "default"}
          disabled={restarting}
          onClick={() => void restartExplorer()}
        >
          {textOf("pzRestartExplorer")}
        </Button>
        <HelpCard
          title={textOf("pzWhyRestart")}
          sections={[
            [textOf("pzWhyRestartHeading0"), textOf("pzWhyRestartBody0")],
            [textOf("pzWhyRestartHeading1"), textOf("pzWhyRestartBody1")],
          ]}
        />
      </div>
    </section>
  );
}

function MainCard() {
  useLingui();
  const category = usePersonalize((s) => s.category);
  const loadError = usePersonalize((s) => s.loadError);
  const homeScroll = usePersonalize((s) => s.homeScroll);
  const homeRow = usePersonalize((s) => s.homeRow);
  const { load } = usePersonalizeActions();
  const ref = useRef<HTMLDivElement>(null);
  const [, setOverride] = useCurrentCrumbOverride();
  const [, setExtra] = useExtraBreadcrumbs();
  const { set } = usePersonalizeActions();
  const open = category ? categoryById(category) : undefined;

  useEffect(() => {
    if (!open) {
      setOverride(null);
      setExtra([]);
      return;
    }
    setOverride({ label: "navPersonalize", onClick: () => set({ category: null, highlight: null }) });
    setExtra([{ text: categoryTitle(open) }]);
  }, [open, setOverride, setExtra, set]);
  useEffect(
    () => () => {
      setOverride(null);
      setExtra([]);
    },
    [setOverride, setExtra],
  );
  // Back on the home view: the remembered position and the row that was opened.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (open) {
      el.scrollTop = 0;
      return;
    }
    el.scrollTop = homeScroll;
    if (homeRow)
      el.querySelector<HTMLElement>(`[data-home-row="${CSS.escape(homeRow)}"]`)?.focus({ preventScroll: true });
  }, [open, homeScroll, homeRow]);

  return (
    <div className={css.mainCard} ref={ref} data-main-card="">
      {loadError ? (
        <div className={css.loadError} role="alert">
          <span>{loadError}</span>
          <Button size="xs" variant="default" onClick={() => void load()}>
            {textOf("pzTryAgain")}
          </Button>
        </div>
      ) : open ? (
        <CategoryView category={open} />
      ) : (
        <HomeView scroller={ref} />
      )}
    </div>
  );
}

function ShimmerRows({ count, height }: { count: number; height: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className={css.shimmer} style={{ height }} aria-hidden />
      ))}
    </>
  );
}

function HomeView({ scroller }: { scroller: React.RefObject<HTMLDivElement | null> }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const query = usePersonalize((s) => s.query);
  const { set } = usePersonalizeActions();
  const openCategory = (id: string, row: string, highlight: string | null = null) =>
    set({ category: id, highlight, homeRow: row, homeScroll: scroller.current?.scrollTop ?? 0, query });
  const loaded = status !== null && defaults !== null;
  return (
    <div className={css.home}>
      <p className={css.homeText}>{textOf("pzHomeText")}</p>
      <SearchField openCategory={openCategory} />
      {query.trim() !== "" ? null : loaded ? (
        <div className={css.grid} role="list" data-category-grid="">
          {categories.map((c) => {
            const count = c.tool ? null : categoryCount(c, status, defaults);
            return (
              <button
                key={c.id}
                type="button"
                role="listitem"
                className={css.categoryButton}
                data-home-row={c.id}
                onClick={() => openCategory(c.id, c.id)}
              >
                <span className={css.categoryIcon}>
                  <Icon name={c.icon} size={22} />
                </span>
                <span className={css.categoryText}>
                  <span className={css.categoryTitle}>{categoryTitle(c)}</span>
                  <span className={css.categoryDescription}>{textOf(categoryDescriptionName(c.id))}</span>
                </span>
                {count && count.total > 0 && (
                  <span className={css.tag} data-changed={count.changed > 0 || undefined}>
                    {textOf("pzTagChanged", { changed: count.changed, total: count.total })}
                  </span>
                )}
              </button>
            );
          })}
        </div>
      ) : (
        <div className={css.grid} aria-busy="true" aria-label={textOf("pzLoading")}>
          <ShimmerRows count={categories.length} height={64} />
        </div>
      )}
    </div>
  );
}

function SearchField({ openCategory }: { openCategory: (id: string, row: string, highlight?: string | null) => void }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const query = usePersonalize((s) => s.query);
  const { set } = usePersonalizeActions();
  const [active, setActive] = useState(0);
  const hits = useMemo(() => (status ? search(query, status) : []), [query, status]);
  useEffect(() => setActive(0), [query]);
  const rowOf = (i: number) => `hit-${i}`;
  const choose = (i: number) => {
    const hit = hits[i];
    if (hit) openCategory(hit.category.id, rowOf(i), hit.item?.key ?? null);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (hits.length === 0) return;
    if (e.key === "ArrowDown") setActive((a) => Math.min(hits.length - 1, a + 1));
    else if (e.key === "ArrowUp") setActive((a) => Math.max(0, a - 1));
    else if (e.key === "Enter") choose(active);
    else return;
    e.preventDefault();
  };
  const searching = query.trim() !== "";
  return (
    <>
      <TextInput
        className={css.search}
        placeholder={textOf("pzSearch")}
        aria-label={textOf("pzSearch")}
        leftSection={<Icon name="search" size={16} />}
        value={query}
        role="combobox"
        aria-expanded={searching}
        aria-controls="pz-hits"
        aria-activedescendant={searching && hits.length > 0 ? `pz-${rowOf(active)}` : undefined}
        onChange={(e) => set({ query: e.currentTarget.value })}
        onKeyDown={onKey}
      />
      {searching &&
        (hits.length === 0 ? (
          <p className={css.dim}>{textOf("pzNoMatches")}</p>
        ) : (
          <div id="pz-hits" role="listbox" className={css.hits} aria-label={textOf("pzSearch")}>
            {hits.map((hit, i) => (
              <div
                key={`${hit.category.id}:${hit.item?.key ?? ""}`}
                id={`pz-${rowOf(i)}`}
                role="option"
                tabIndex={-1}
                aria-selected={i === active}
                className={css.hit}
                data-home-row={rowOf(i)}
                onClick={() => choose(i)}
                onKeyDown={(e) => e.key === "Enter" && choose(i)}
              >
                <span className={css.categoryIcon}>
                  <Icon name={hit.category.icon} size={18} />
                </span>
                <span className={css.categoryText}>
                  <span className={css.categoryTitle}>
                    {hit.item ? itemLabel(hit.item) : categoryTitle(hit.category)}
                  </span>
                  <span className={css.categoryDescription}>
                    {hit.item ? itemDescription(hit.item) : textOf(categoryDescriptionName(hit.category.id))}
                  </span>
                </span>
                {hit.item && (
                  <span className={css.hitWhere}>{textOf("pzInCategory", { 0: categoryTitle(hit.category) })}</span>
                )}
              </div>
            ))}
          </div>
        ))}
    </>
  );
}

function CategoryView({ category }: { category: Category }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const highlight = usePersonalize((s) => s.highlight);
  const batch = usePersonalize((s) => s.batch);
  const { set, openSettings } = usePersonalizeActions();
  const viewRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!highlight || !status) return;
    const row = viewRef.current?.querySelector<HTMLElement>(`[data-setting-key="${CSS.escape(highlight)}"]`);
    row?.scrollIntoView({ block: "center", behavior: "smooth" });
    const timer = setTimeout(() => set({ highlight: null }), highlightFlashMs);
    return () => clearTimeout(timer);
  }, [highlight, status !== null, set]);
  const Panel = toolPanels[category.id];
  const notes = status && !category.tool ? categoryNotes(category, status) : null;
  const power = status?.power;
  return (
    <div className={css.category} ref={viewRef} data-category={category.id}>
      <div className={css.categoryHeader}>
        <Button
          size="xs"
          variant="subtle"
          leftSection={<Icon name="chevronLeft" size={14} />}
          onClick={() => set({ category: null, highlight: null })}
        >
          {textOf("pzAllTweaks")}
        </Button>
        <CategorySwitcher category={category} />
        {/* A tool panel's own controls (the context-menu editor's view switch). */}
        <div id="pz-category-tools" className={css.categoryTools} />
      </div>
      <p className={css.intro}>{textOf(categoryIntroName(category.id))}</p>
      {notes?.newerUpdate && <p className={css.note}>{textOf("pzNoteNewerUpdate")}</p>}
      {notes && notes.missingPackages.length > 0 && (
        <p className={css.note}>
          {textOf("pzNoteMissingApp", {
            0: joinedWithAnd(
              notes.missingPackages.map((n) => textOf(n)),
              i18n.locale,
            ),
          })}
        </p>
      )}
      {category.id === "power" && power && (
        <div className={css.powerNotes}>
          {!power.planReadable ? (
            <p className={css.note}>{textOf("pzPowerUnreadable")}</p>
          ) : !power.sleepSupported ? (
            <p className={css.note}>{textOf("pzPowerNoSleep")}</p>
          ) : null}
          <span className={css.powerHelp}>
            {textOf("pzPowerHelp")}
            <HelpCard
              title={textOf("pzPowerHelp")}
              sections={[
                [
                  textOf("pzPowerHelpHeading0"),
                  power.planName ? textOf("pzPowerHelpPlan", { plan: power.planName }) : textOf("pzPowerHelpNoPlan"),
                ],
                [textOf("pzPowerHelpHeading1"), textOf("pzPowerHelpBody1")],
              ]}
            />
          </span>
        </div>
      )}
      {category.tool ? (
        Panel ? (
          <Suspense fallback={<ShimmerRows count={6} height={48} />}>
            <Panel />
          </Suspense>
        ) : null
      ) : !status || !defaults ? (
        <ShimmerRows count={8} height={44} />
      ) : (
        <>
          <CategorySettings category={category} />
          <div className={css.categoryFooter}>
            <Button size="xs" variant="default" disabled={batch} onClick={() => set({ resetOpen: true })}>
              {textOf("pzResetCategory")}
            </Button>
            {category.settingsUri && (
              <Button
                size="xs"
                variant="subtle"
                rightSection={<Icon name="externalLink" size={14} />}
                onClick={() => void openSettings(category.settingsUri!)}
              >
                {textOf(categoryButtonName(category.id))}
              </Button>
            )}
          </div>
        </>
      )}
    </div>
  );
}

function CategorySwitcher({ category }: { category: Category }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const { set } = usePersonalizeActions();
  const title = categoryTitle(category);
  return (
    <Menu position="bottom-start" withinPortal>
      <Tooltip label={textOf("pzSwitchCategory")} openDelay={400}>
        <Menu.Target>
          <Button
            size="xs"
            variant="default"
            aria-label={textOf("pzSwitchCategoryName", { title })}
            leftSection={<Icon name={category.icon} size={14} />}
            rightSection={<Icon name="chevronDown" size={14} />}
          >
            {title}
          </Button>
        </Menu.Target>
      </Tooltip>
      <Menu.Dropdown>
        {categories.map((c) => {
          const changed = status && defaults && !c.tool ? categoryCount(c, status, defaults).changed : 0;
          return (
            <Menu.Item
              key={c.id}
              leftSection={<Icon name={c.icon} size={14} />}
              rightSection={
                changed > 0 ? <span className={css.menuCount}>{textOf("pzChangedCount", { changed })}</span> : null
              }
              onClick={() => set({ category: c.id, highlight: null })}
            >
              {categoryTitle(c)}
            </Menu.Item>
          );
        })}
      </Menu.Dropdown>
    </Menu>
  );
}

function ReviewDialog() {
  useLingui();
  const open = usePersonalize((s) => s.reviewOpen);
  const status = usePersonalize((s) => s.status);
  const defaults = usePersonalize((s) => s.defaults);
  const pending = usePersonalize((s) => s.pending);
  const batch = usePersonalize((s) => s.batch);
  const { set, runBatch } = usePersonalizeActions();
  const [asking, setAsking] = useState(false);
  useEffect(() => {
    if (!open) setAsking(false);
  }, [open]);
  const groups =
    status && defaults
      ? categories
          .map((c) => ({
            category: c,
            items: visibleItems(c, status).filter((i) => isChanged(i.key, status, defaults)),
          }))
          .filter((g) => g.items.length > 0)
      : [];
  const total = groups.reduce((n, g) => n + g.items.length, 0);
  return (
    <Modal opened={open} onClose={() => set({ reviewOpen: false })} title={textOf("pzReviewTitle")} size="lg" centered>
      <p className={css.dim}>{textOf("pzReviewIntro")}</p>
      {total === 0 ? (
        <p>{textOf("pzAllDefault")}</p>
      ) : (
        <div className={css.review} data-review="">
          {groups.map(({ category, items }) => (
            <section key={category.id} aria-label={categoryTitle(category)}>
              <h3 className={css.reviewGroup}>
                <Icon name={category.icon} size={16} /> {categoryTitle(category)}{" "}
                <span className={css.menuCount}>{items.length}</span>
              </h3>
              {items.map((item) => (
                <div key={item.key} className={css.reviewRow} data-review-key={item.key}>
                  <div className={css.rowText}>
                    <div className={css.rowLabel}>{itemLabel(item)}</div>
                    <div className={css.rowDescription}>
                      {textOf("pzNowDefault", {
                        0: reviewValueLabel(item, valueOf(status, item.key)),
                        1: reviewValueLabel(item, valueOf(defaults, item.key)),
                      })}
                    </div>
                  </div>
                  <Button
                    size="xs"
                    variant="subtle"
                    onClick={() => set({ reviewOpen: false, category: category.id, highlight: item.key, query: "" })}
                  >
                    {textOf("pzOpen")}
                  </Button>
                  <Button
                    size="xs"
                    variant="default"
                    disabled={batch || pending.has(item.key)}
                    onClick={() => void runBatch({ kind: "setting", key: item.key })}
                  >
                    {textOf("pzUndo")}
                  </Button>
                </div>
              ))}
            </section>
          ))}
        </div>
      )}
      <div className={css.dialogFooter}>
        {asking ? (
          <div className={css.confirm} role="group">
            <span>{textOf("pzResetAllAsk", { 0: total })}</span>
            <Button size="xs" variant="default" onClick={() => setAsking(false)}>
              {textOf("pzCancel")}
            </Button>
            <Button
              size="xs"
              color="red"
              disabled={batch}
              onClick={() => {
                setAsking(false);
                void runBatch({ kind: "all" });
              }}
            >
              {textOf("pzResetAll")}
            </Button>
          </div>
        ) : (
          <Button size="xs" variant="default" disabled={total === 0 || batch} onClick={() => setAsking(true)}>
            {textOf("pzResetAllButton")}
          </Button>
        )}
        <Button size="xs" onClick={() => set({ reviewOpen: false })}>
          {textOf("pzDone")}
        </Button>
      </div>
    </Modal>
  );
}

function CategoryResetDialog() {
  useLingui();
  const open = usePersonalize((s) => s.resetOpen);
  const category = usePersonalize((s) => (s.category ? categoryById(s.category) : undefined));
  const batch = usePersonalize((s) => s.batch);
  const { set, runBatch } = usePersonalizeActions();
  const title = category ? categoryTitle(category) : "";
  return (
    <Modal
      opened={open && category !== undefined}
      onClose={() => set({ resetOpen: false })}
      title={textOf("pzResetCategoryTitle", { resetCategoryTitle: title })}
      centered
    >
      <p>{textOf("pzResetCategoryText")}</p>
      <div className={css.dialogFooter}>
        <Button size="xs" variant="default" onClick={() => set({ resetOpen: false })}>
          {textOf("pzCancel")}
        </Button>
        <Button
          size="xs"
          color="red"
          disabled={batch}
          onClick={() => {
            set({ resetOpen: false });
            if (category) void runBatch({ kind: "category", id: category.id });
          }}
        >
          {textOf("pzReset")}
        </Button>
      </div>
    </Modal>
  );
}

function KeepDialog() {
  useLingui();
  const change = usePersonalize((s) => s.displayChange);
  const seconds = usePersonalize((s) => s.displaySecondsLeft);
  const busy = usePersonalize((s) => s.displayBusy);
  const failed = usePersonalize((s) => s.displayFailed);
  const { keepDisplayChange, revertDisplayChange } = usePersonalizeActions();
  return (
    <Modal
      opened={change !== null}
      onClose={() => {
        if (!busy) void revertDisplayChange();
      }}
      title={textOf("pzKeepTitle")}
      centered
      data-keep-dialog=""
    >
      <p aria-live="polite" data-countdown="">
        {textOf("pzKeepCountdown", { seconds })}
      </p>
      {failed && (
        <p className={css.errorText} role="alert">
          {textOf("pzKeepFailed")}
        </p>
      )}
      <div className={css.dialogFooter}>
        <Button size="xs" variant="default" disabled={busy} onClick={() => void revertDisplayChange()}>
          {textOf("pzRevert")}
        </Button>
        <Button size="xs" disabled={busy || failed} onClick={() => void keepDisplayChange()}>
          {textOf("pzKeepChanges")}
        </Button>
      </div>
    </Modal>
  );
}
