"use client";
// The server panel: "Servers" with the Auto toggle, the search field and the blocks of the list
// (recommended, favourites, countries) under sticky headings. A row is a button (click, Enter
// or Space) with its star as a separate toggle.
import { useLingui } from "@lingui/react";
import { ActionIcon, CloseButton, TextInput, Tooltip } from "@mantine/core";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { i18n } from "../shell/i18n/catalogue";
import { countryName } from "./countryNames";
import { PingStore } from "./pingStore";
import { findGroup, keepShownBlocks, serverBlocks, toggleFavourite, type CityRow, type ServerBlock } from "./servers";
import { blockKey, blockName, blockTitle } from "./shared";
import { pingColour, pingText } from "./state";
import css from "./vpn.module.css";

export interface ServerPanelProps {
  servers: ServerEntry[];
  query: string;
  onQuery(query: string): void;
  hidden: boolean;
  favourites: string[];
  onFavourites(list: string[]): void;
  selectedId: number | null;
  recommendedIds: number[];
  automatic: boolean;
  disabled: boolean;
  onChoose(group: ServerGroup): void;
  onAutomatic(): void;
  // The store the rows read their pings from, when the page shows new pings ahead of the list.
  pings?: PingStore;
}

export function ServerPanel(p: ServerPanelProps) {
  // Rows keep one pair of handlers, so a new list re-renders only the rows that changed. A row
  // names its group by id: the chosen group is the one of the latest list, with its latest ping.
  const latest = useRef(p);
  latest.current = p;
  const onChoose = useCallback((id: number) => {
    const found = findGroup(latest.current.servers, id);
    if (found) latest.current.onChoose(found.group);
  }, []);
  const onStar = useCallback(
    (city: string) => latest.current.onFavourites(toggleFavourite(latest.current.favourites, city)),
    [],
  );
  const onAutomatic = useCallback(() => latest.current.onAutomatic(), []);
  const onQuery = useCallback((query: string) => latest.current.onQuery(query), []);
  // The rows' fixed texts, looked up once per panel render rather than once per row.
  const favourite = textOf("vpnFavorite");
  const unfavourite = textOf("vpnUnfavorite");
  const noValue = textOf("vpnNoValue");
  const labels = useMemo(() => ({ favourite, unfavourite, noValue }), [favourite, unfavourite, noValue]);
  // New pings reach the ping cells through the store; the blocks and rows keep their objects
  // while what they show stays, so only a real change of order or content renders them again.
  const [ownPings] = useState(() => p.pings ?? new PingStore(p.servers));
  const pings = p.pings ?? ownPings;
  pings.show(p.servers);
  useLayoutEffect(() => void pings.publish(), [pings, p.servers]);
  const shownBlocks = useRef<ServerBlock[]>([]);
  const blocks = useMemo(
    () =>
      (shownBlocks.current = keepShownBlocks(
        shownBlocks.current,
        serverBlocks({
          list: p.servers,
          query: p.query,
          alphabetical: p.hidden,
          favourites: p.favourites,
          selectedId: p.selectedId,
          recommendedIds: p.recommendedIds,
        }),
      )),
    // The language too: the countries are ordered and found by the names it gives them.
    [p.servers, p.query, p.hidden, p.favourites, p.selectedId, p.recommendedIds, i18n.locale],
  );
  const selectedId = p.automatic ? null : p.selectedId;
  return (
    <section className={`${css.card} ${css.serverPanel}`} aria-label={textOf("vpnServers")}>
      <PanelHead automatic={p.automatic} disabled={p.disabled} onAutomatic={onAutomatic} />
      <SearchField query={p.query} onQuery={onQuery} />
      <div className={css.serverList} data-server-list>
        {blocks.length === 0 ? (
          <p className={css.muted}>{textOf("vpnNoServers")}</p>
        ) : (
          blocks.map((b) => (
            <Block
              key={blockKey(b)}
              block={b}
              pings={pings}
              hidden={p.hidden}
              selectedId={selectedId}
              disabled={p.disabled}
              onChoose={onChoose}
              onStar={onStar}
              labels={labels}
            />
          ))
        )}
      </div>
    </section>
  );
}

interface BlockProps extends Omit<RowProps, "row" | "selected"> {
  block: ServerBlock;
  selectedId: number | null;
}

const Block = memo(function Block({ block, selectedId, ...rest }: BlockProps) {
  const key = blockKey(block);
  return (
    <div className={css.block} data-block={blockName(block)}>
      <h4 className={css.blockHeading}>{blockTitle(block)}</h4>
      {block.rows.map((row) => (
        <ServerRow key={`${key}-${row.group.id}`} row={row} selected={row.group.id === selectedId} {...rest} />
      ))}
    </div>
  );
});

// The heading with the Auto toggle and the search field render again only for their own props, not
// for every new list (a tooltip's positioning compares its options on every render).
const PanelHead = memo(function PanelHead({
  automatic,
  disabled,
  onAutomatic,
}: {
  automatic: boolean;
  disabled: boolean;
  onAutomatic(): void;
}) {
  useLingui();
  return (
    <div className={css.panelHead}>
      <h3 className={css.cardTitle}>{textOf("vpnServers")}</h3>
      <Tooltip label={textOf("vpnAuto")} withArrow>
        <ActionIcon
          variant={automatic ? "filled" : "default"}
          aria-label={textOf("vpnAuto")}
          aria-pressed={automatic}
          disabled={disabled}
          onClick={onAutomatic}
        >
          <Icon name={automatic ? "check" : "bolt"} size={16} />
        </ActionIcon>
      </Tooltip>
    </div>
  );
});

const SearchField = memo(function SearchField({ query, onQuery }: { query: string; onQuery(query: string): void }) {
  useLingui();
  return (
    <TextInput
      className={css.search}
      placeholder={textOf("vpnSearch")}
      aria-label={textOf("vpnSearch")}
      value={query}
      onChange={(e) => onQuery(e.currentTarget.value)}
      leftSection={<Icon name="search" size={15} />}
      rightSection={
        query !== "" ? (
          <CloseButton size="sm" aria-label={textOf("vpnClearSearch")} onClick={() => onQuery("")} />
        ) : null
      }
    />
  );
});

interface RowLabels {
  favourite: string;
  unfavourite: string;
  noValue: string;
}

interface RowProps {
  row: CityRow;
  pings: PingStore;
  labels: RowLabels;
  hidden: boolean;
  selected: boolean;
  disabled: boolean;
  onChoose(id: number): void;
  onStar(city: string): void;
}

// A row's icons: a row rendered again keeps its icons.
const filledStar = { fill: "currentColor" };
const StarIcon = memo(function StarIcon({ filled }: { filled: boolean }) {
  return <Icon name="star" size={15} style={filled ? filledStar : undefined} />;
});
const CheckIcon = memo(function CheckIcon() {
  return <Icon name="check" size={15} />;
});

// The row's ping: its text and colour are written from the store when the group's ping changes,
// with no render of the row or the cell (the cell renders no children of its own).
function PingCell({ pings, id, hidden, noValue }: { pings: PingStore; id: number; hidden: boolean; noValue: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const span = ref.current;
    if (!span) return;
    const show = () => {
      const ping = pings.get(id);
      span.textContent = pingText(ping, hidden, noValue);
      span.dataset.colour = pingColour(ping, hidden);
    };
    show();
    return pings.subscribe(id, show);
  }, [pings, id, hidden, noValue]);
  return <span ref={ref} className={css.ping} />;
}

const ServerRow = memo(function ServerRow({
  row,
  pings,
  labels,
  hidden,
  selected,
  disabled,
  onChoose,
  onStar,
}: RowProps) {
  const starLabel = row.favourited ? labels.unfavourite : labels.favourite;
  return (
    <div className={css.row} data-group={row.group.id} data-selected={selected || undefined}>
      <button
        type="button"
        className={css.star}
        aria-label={starLabel}
        aria-pressed={row.favourited}
        title={starLabel}
        onClick={() => onStar(row.group.city)}
      >
        <StarIcon filled={row.favourited} />
      </button>
      <button
        type="button"
        className={css.rowButton}
        disabled={disabled}
        aria-current={selected || undefined}
        onClick={() => onChoose(row.group.id)}
      >
        <span className={css.city}>{row.displayName}</span>
        <span className={css.country}>{countryName(row.entry)}</span>
        <PingCell pings={pings} id={row.group.id} hidden={hidden} noValue={labels.noValue} />
        <span className={css.check}>{selected ? <CheckIcon /> : null}</span>
      </button>
    </div>
  );
});
