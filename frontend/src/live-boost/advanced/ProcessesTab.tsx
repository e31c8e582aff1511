"use client";
// The Processes tab: four tiles with one-minute trends, then a searchable, sortable table of the
// running processes in pages of 15. Names and paths from the service are shown as text.
import { Button, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useMemo, useState } from "react";
import { Icon } from "../../shell/kit/icons";
import { useWidth } from "../../shell/kit/useWidth";
import { textOf } from "../../shell/kit/texts";
import { useActiveProcesses, useProcessInterest } from "./ActiveProcessesProvider";
import { byteSize, defaultSort, nextSort, percentText, tablePage, type Sort, type SortColumn } from "./processTable";
import { sparkHeight, sparkPaths, tileViews, type TileView } from "./tileTexts";
import css from "./advanced.module.css";

const columns: { column: SortColumn; label: string; numeric: boolean }[] = [
  { column: "name", label: "lbColName", numeric: false },
  { column: "pid", label: "lbColPid", numeric: true },
  { column: "memory", label: "lbColMemory", numeric: true },
  { column: "cpu", label: "lbColCpu", numeric: true },
  { column: "path", label: "lbColPath", numeric: false },
];

// A line per run of samples (a gap between runs), drawn to the tile's width; 40 px high.
function Sparkline({ series, domain }: { series: (number | null)[]; domain: [number, number] | null }) {
  const [ref, measured] = useWidth<HTMLDivElement>();
  const width = measured ?? 0;
  return (
    <div ref={ref} className={css.spark} data-sparkline aria-hidden>
      {width > 0 && (
        <svg width={width} height={sparkHeight} viewBox={`0 0 ${width} ${sparkHeight}`}>
          {sparkPaths(series, domain, width, sparkHeight).map((d, i) => (
            <path
              key={i}
              d={d}
              fill="none"
              stroke="var(--vexa-accent-5)"
              strokeWidth={2}
              strokeLinejoin="round"
              strokeLinecap="round"
            />
          ))}
        </svg>
      )}
    </div>
  );
}

function ProcessTile({ tile }: { tile: TileView }) {
  return (
    <div className={css.tile} data-tile={tile.key}>
      <span className={css.tileTitle}>{tile.title}</span>
      <span className={css.tileValue} title={tile.full}>
        {tile.value}
      </span>
      <span className={css.tileCaption}>{tile.caption ?? "\u00a0"}</span>
      <span className={css.trend} data-tone={tile.trend?.tone ?? undefined} aria-label={tile.trend?.label} data-trend>
        {tile.trend?.text ?? "\u00a0"}
      </span>
      {tile.series ? <Sparkline series={tile.series} domain={tile.domain} /> : <div className={css.spark} />}
    </div>
  );
}

export function ProcessesTab({ active }: { active: boolean }) {
  useLingui();
  useProcessInterest(active);
  const { processes, status, samples } = useActiveProcesses();
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<Sort>(defaultSort);
  const [page, setPage] = useState(1);
  const table = useMemo(() => tablePage(processes, search, sort, page), [processes, search, sort, page]);
  const tiles = useMemo(() => tileViews(samples, status), [samples, status]);
  const statusLine =
    status === "loading"
      ? "lbLoadingProcesses"
      : status === "stale"
        ? "lbProcessesStale"
        : status === "unavailable"
          ? "lbProcessesUnavailable"
          : null;
  const empty =
    table.matching === 0
      ? search.trim() !== ""
        ? "lbNoProcessMatch"
        : status === "ready"
          ? "lbNoProcesses"
          : null
      : null;
  return (
    <div className={css.tab} data-tab="processes" data-status={status}>
      <header className={css.tabHead}>
        <h3 className={css.tabTitle}>{textOf("lbProcessesHeading")}</h3>
        <p className={css.text}>{textOf("lbProcessesText")}</p>
      </header>
      <div className={css.tiles4}>
        {tiles.map((t) => (
          <ProcessTile key={t.key} tile={t} />
        ))}
      </div>
      <section className={css.card}>
        <TextInput
          value={search}
          onChange={(e) => {
            setSearch(e.currentTarget.value);
            setPage(1);
          }}
          placeholder={textOf("lbProcessSearch")}
          aria-label={textOf("lbProcessSearch")}
          leftSection={<Icon name="filter" size={16} />}
        />
        <p className={css.text} data-status-line>
          {statusLine ? textOf(statusLine) : "\u00a0"}
        </p>
        <table className={css.table}>
          <thead>
            <tr>
              {columns.map((c) => {
                const sorted = sort.column === c.column;
                return (
                  <th
                    key={c.column}
                    data-numeric={c.numeric || undefined}
                    aria-sort={sorted ? (sort.direction === "asc" ? "ascending" : "descending") : "none"}
                  >
                    <button
                      type="button"
                      className={css.sortButton}
                      onClick={() => {
                        setSort(nextSort(sort, c.column));
                        setPage(1);
                      }}
                    >
                      {textOf(c.label)}
                      <Icon name={sorted && sort.direction === "asc" ? "arrowUp" : "arrowDown"} size={12} />
                    </button>
                  </th>
                );
              })}
            </tr>
          </thead>
          <tbody>
            {table.rows.map((p) => (
              <tr key={`${p.pid}:${p.name}`} data-pid={p.pid}>
                <td className={css.nameCell}>{p.name}</td>
                <td data-numeric>{p.pid}</td>
                <td data-numeric>{byteSize(p.working_set_bytes)}</td>
                <td data-numeric>{percentText(p.average_cpu_percent)}</td>
                <td className={css.pathCell} title={p.executable_path ?? undefined}>
                  {p.executable_path ?? "—"}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        {empty && <p className={css.empty}>{textOf(empty)}</p>}
        {table.totalPages > 1 && (
          <div className={css.pager}>
            <Button variant="default" size="xs" disabled={table.page <= 1} onClick={() => setPage(table.page - 1)}>
              {textOf("lbPrevious")}
            </Button>
            <span className={css.pageText}>
              {textOf("lbPageOf", { page: table.page, totalPages: table.totalPages })}
            </span>
            <Button
              variant="default"
              size="xs"
              disabled={table.page >= table.totalPages}
              onClick={() => setPage(table.page + 1)}
            >
              {textOf("lbNext")}
            </Button>
          </div>
        )}
      </section>
    </div>
  );
}
