"use client";
// The server panel: "Servers" with the Auto toggle, the search field and the blocks of the list
// (recommended, favourites, countries) under sticky headings. A row is a button (click, Enter
// or Space) with its star as a separate toggle.
import { useLingui } from "@lingui/react";
import { ActionIcon, CloseButton, TextInput, Tooltip } from "@mantine/core";
import { memo, useCallback, useMemo, useRef } from "react";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { Icon } from "../shell/frame/icons";
import { textOf } from "../shell/frame/texts";
import { serverBlocks, toggleFavourite, type CityRow, type ServerBlock } from "./servers";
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
}

const blockKey = (b: ServerBlock) => (b.kind === "country" ? `country-${b.entry.id}` : b.kind);
const blockTitle = (b: ServerBlock) =>
  b.kind === "recommended" ? textOf("vpnGameModeRecommended") : b.kind === "favourites" ? textOf("vpnFavorites") : b.entry.name;

export function ServerPanel(p: ServerPanelProps) {
  // Rows keep one pair of handlers, so a new list re-renders only the rows that changed.
  const latest = useRef(p);
  latest.current = p;
  const onChoose = useCallback((group: ServerGroup) => latest.current.onChoose(group), []);
  const onStar = useCallback((city: string) => latest.current.onFavourites(toggleFavourite(latest.current.favourites, city)), []);
  const onAutomatic = useCallback(() => latest.current.onAutomatic(), []);
  const onQuery = useCallback((query: string) => latest.current.onQuery(query), []);
  // The rows' fixed texts, looked up once per panel render rather than once per row.
  const favourite = textOf("vpnFavorite");
  const unfavourite = textOf("vpnUnfavorite");
  const noValue = textOf("vpnNoValue");
  const labels = useMemo(() => ({ favourite, unfavourite, noValue }), [favourite, unfavourite, noValue]);
  const blocks = useMemo(
    () =>
      serverBlocks({
        list: p.servers,
        query: p.query,
        alphabetical: p.hidden,
        favourites: p.favourites,
        selectedId: p.selectedId,
        recommendedIds: p.recommendedIds,
      }),
    [p.servers, p.query, p.hidden, p.favourites, p.selectedId, p.recommendedIds],
  );
  return (
    <section className={`${css.card} ${css.serverPanel}`} aria-label={textOf("vpnServers")}>
      <PanelHead automatic={p.automatic} disabled={p.disabled} onAutomatic={onAutomatic} />
      <SearchField query={p.query} onQuery={onQuery} />
      <div className={css.serverList} data-server-list>
        {blocks.length === 0 ? (
          <p className={css.muted}>{textOf("vpnNoServers")}</p>
        ) : (
          blocks.map((b) => (
            <div key={blockKey(b)} className={css.block} data-block={b.kind === "country" ? b.entry.name : b.kind}>
              <h4 className={css.blockHeading}>{blockTitle(b)}</h4>
              {b.rows.map((row) => (
                <ServerRow
                  key={`${blockKey(b)}-${row.group.id}`}
                  row={row}
                  hidden={p.hidden}
                  selected={!p.automatic && row.group.id === p.selectedId}
                  disabled={p.disabled}
                  onChoose={onChoose}
                  onStar={onStar}
                  labels={labels}
                />
              ))}
            </div>
          ))
        )}
      </div>
    </section>
  );
}

// The heading with the Auto toggle and the search field render again only for their own props, not
// for every new list (a tooltip's positioning compares its options on every render).
const PanelHead = memo(function PanelHead({ automatic, disabled, onAutomatic }: { automatic: boolean; disabled: boolean; onAutomatic(): void }) {
  useLingui();
  return (
    <div className={css.panelHead}>
      <h3 className={css.cardTitle}>{textOf("vpnServers")}</h3>
      <Tooltip label={textOf("vpnAuto")} withArrow>
        <ActionIcon variant={automatic ? "filled" : "default"} aria-label={textOf("vpnAuto")} aria-pressed={automatic} disabled={disabled} onClick={onAutomatic}>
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
      rightSection={query !== "" ? <CloseButton size="sm" aria-label={textOf("vpnClearSearch")} onClick={() => onQuery("")} /> : null}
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
  labels: RowLabels;
  hidden: boolean;
  selected: boolean;
  disabled: boolean;
  onChoose(group: ServerGroup): void;
  onStar(city: string): void;
}

const sameRow = (a: RowProps, b: RowProps) =>
  a.row.group.id === b.row.group.id &&
  a.row.group.rtt_ping === b.row.group.rtt_ping &&
  a.row.displayName === b.row.displayName &&
  a.row.entry.name === b.row.entry.name &&
  a.row.favourited === b.row.favourited &&
  a.hidden === b.hidden &&
  a.selected === b.selected &&
  a.disabled === b.disabled &&
  a.onChoose === b.onChoose &&
  a.onStar === b.onStar &&
  a.labels === b.labels;

// A row's icons: new pings render the row again, not its icons.
const filledStar = { fill: "currentColor" };
const StarIcon = memo(function StarIcon({ filled }: { filled: boolean }) {
  return <Icon name="star" size={15} style={filled ? filledStar : undefined} />;
});
const CheckIcon = memo(function CheckIcon() {
  return <Icon name="check" size={15} />;
});

const ServerRow = memo(function ServerRow({ row, labels, hidden, selected, disabled, onChoose, onStar }: RowProps) {
  const starLabel = row.favourited ? labels.unfavourite : labels.favourite;
  return (
    <div className={css.row} data-group={row.group.id} data-selected={selected || undefined}>
      <button type="button" className={css.star} aria-label={starLabel} aria-pressed={row.favourited} title={starLabel} onClick={() => onStar(row.group.city)}>
        <StarIcon filled={row.favourited} />
      </button>
      <button type="button" className={css.rowButton} disabled={disabled} aria-current={selected || undefined} onClick={() => onChoose(row.group)}>
        <span className={css.city}>{row.displayName}</span>
        <span className={css.country}>{row.entry.name}</span>
        <span className={css.ping} data-colour={pingColour(row.group.rtt_ping, hidden)}>
          {pingText(row.group.rtt_ping, hidden, labels.noValue)}
        </span>
        <span className={css.check}>{selected ? <CheckIcon /> : null}</span>
      </button>
    </div>
  );
}, sameRow);
