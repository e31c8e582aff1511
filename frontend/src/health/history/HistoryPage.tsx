"use client";
// "/health/optimizer-history": every stored report of an optimizer run with the verification
// result of each tweak, service and scheduled task.
import { Button, Menu, Select, Switch, Table } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useMediaQuery } from "@mantine/hooks";
import Link from "next/link";
import { memo, useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { OptimizerReport } from "../../contract/optimizer";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { debloatDisplayName } from "../../optimize/config";
import { optimizerReports } from "../../optimize/stores";
import { HealthAreaLayout } from "../HealthAreaLayout";
import {
  applyFilter,
  entryCounts,
  entryTones,
  formatTime,
  neighbours,
  observedCell,
  pageSizes,
  paging,
  resultLabels,
  runStatusLabels,
  runtimeText,
  sectionCount,
  serviceEntries,
  startupText,
  taskEntries,
  tweakCounts,
  tweakText,
  type EntryCounts,
  type Filter,
  type Tone,
} from "./report";
import css from "./history.module.css";

const narrowQuery = "(max-width: 1024px)";

function Tag({ tone, children }: { tone: Tone; children: ReactNode }) {
  return (
    <span className={css.tag} data-tone={tone}>
      {children}
    </span>
  );
}

function Totals({ items }: { items: [string, number, Tone][] }) {
  const shown = items.filter(([, n]) => n > 0);
  if (shown.length === 0) return null;
  return (
    <div className={css.totals}>
      {shown.map(([text, count, tone]) => (
        <Tag key={text} tone={tone}>
          {textOf(text, { count })}
        </Tag>
      ))}
    </div>
  );
}

function Section({
  icon,
  title,
  count,
  totals,
  children,
}: {
  icon: string;
  title: string;
  count?: { text: string; values: Record<string, number> };
  totals?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className={css.section} data-artwork-surface="card" aria-label={title}>
      <header className={css.sectionHeader}>
        <span className={css.sectionIcon}>
          <Icon name={icon} size={18} />
        </span>
        <h3 className={css.sectionTitle}>{title}</h3>
        {count && <span className={css.count}>{textOf(count.text, count.values)}</span>}
        {totals}
      </header>
      {children}
    </section>
  );
}

// The pager under a table; memoised, so another report with as many rows leaves it as it is.
const Pager = memo(function Pager({
  page,
  pageCount,
  size,
  onSize,
  onPage,
}: {
  page: number;
  pageCount: number;
  size: number;
  onSize(size: number): void;
  onPage(page: number): void;
}) {
  useLingui();
  return (
    <nav className={css.pager} aria-label={textOf("ohPages")}>
      <Select
        size="xs"
        w={130}
        aria-label={textOf("ohPerPageLabel")}
        data={pageSizes.map((n) => ({ value: String(n), label: textOf("ohPerPage", { count: n }) }))}
        value={String(size)}
        onChange={(v) => {
          if (!v) return;
          onSize(Number(v));
          onPage(1);
        }}
        allowDeselect={false}
      />
      <span className={css.pageOf} aria-live="polite">
        {textOf("ohPageOf", { 0: page, pageCount })}
      </span>
      <Button size="xs" variant="default" disabled={page === 1} onClick={() => onPage(1)}>
        {textOf("ohFirst")}
      </Button>
      <Button size="xs" variant="default" disabled={page === 1} onClick={() => onPage(page - 1)}>
        {textOf("ohPrevious")}
      </Button>
      <Button size="xs" variant="default" disabled={page === pageCount} onClick={() => onPage(page + 1)}>
        {textOf("ohNext")}
      </Button>
      <Button size="xs" variant="default" disabled={page === pageCount} onClick={() => onPage(pageCount)}>
        {textOf("ohLast")}
      </Button>
    </nav>
  );
});

// A table of rows paged 10, 25 or 50 at a time; a full page holds its height so the pager
// stays where it is.
// On narrow layouts with `cards`, each row is a card: its first cell in bold, then every other
// cell after its column's heading.
// Another report or filter (`shown`) starts again at the first page of 10, on the same nodes.
function PagedRows<T>({
  shown,
  rows,
  head,
  row,
  cards = false,
  narrow,
}: {
  shown: string;
  rows: T[];
  head: string[];
  row: (r: T) => ReactNode[];
  cards?: boolean;
  narrow: boolean;
}) {
  const [size, setSize] = useState<number>(pageSizes[0]);
  const [page, setPage] = useState(1);
  const [shownBefore, setShownBefore] = useState(shown);
  if (shownBefore !== shown) {
    setShownBefore(shown);
    setSize(pageSizes[0]);
    setPage(1);
  }
  const p = paging(rows.length, size, page);
  const visible = rows.slice(p.start, p.end);
  const full = rows.length > size;
  return (
    <div className={css.paged}>
      {narrow && cards ? (
        <div className={css.cards}>
          {visible.map((r, i) => (
            <div key={p.start + i} className={css.card}>
              {row(r).map((cell, j) =>
                j === 0 ? (
                  <strong key={j}>{cell}</strong>
                ) : (
                  <span key={j}>
                    {textOf(head[j]!)}: {cell}
                  </span>
                ),
              )}
            </div>
          ))}
        </div>
      ) : (
        <div className={css.tableBox} style={full ? { minHeight: `${(size + 1) * 37}px` } : undefined}>
          <Table striped highlightOnHover verticalSpacing={8} className={css.table}>
            <Table.Thead>
              <Table.Tr>
                {head.map((h) => (
                  <Table.Th key={h}>{textOf(h)}</Table.Th>
                ))}
              </Table.Tr>
            </Table.Thead>
            <Table.Tbody>
              {visible.map((r, i) => (
                <Table.Tr key={p.start + i}>
                  {row(r).map((cell, j) => (
                    <Table.Td key={j}>{cell}</Table.Td>
                  ))}
                </Table.Tr>
              ))}
            </Table.Tbody>
          </Table>
        </div>
      )}
      {rows.length > pageSizes[0] && (
        <Pager page={p.page} pageCount={p.pageCount} size={size} onSize={setSize} onPage={setPage} />
      )}
    </div>
  );
}

const empty = (text: string) => <p className={css.empty}>{textOf(text)}</p>;

function entryTotals(c: EntryCounts): [string, number, Tone][] {
  return [
    ["ohVerifiedCount", c.verified, entryTones.verified],
    ["ohNotFoundCount", c.notFound, entryTones.notFound],
    ["ohMismatchCount", c.mismatch, entryTones.mismatch],
    ["ohUnverifiedCount", c.unverified, entryTones.unverified],
  ];
}

function ReportView({
  report,
  filter,
  narrow,
  locale,
}: {
  report: OptimizerReport;
  filter: Filter;
  narrow: boolean;
  locale: string;
}) {
  const shown = report.runtimeMetadata.reportID + filter;
  const cancelled = report.status === "Aborted";
  const status = runStatusLabels[report.status];
  const tweaks = tweakCounts(report);
  const tweakRows = applyFilter(report.tweakResults, filter);
  const serviceRows = applyFilter(report.serviceResults, filter);
  const taskRows = applyFilter(report.taskResults, filter);
  const observed = (
    status: OptimizerReport["serviceResults"][number]["status"],
    value: unknown,
    text: (v: never) => string,
  ) => {
    const cell = observedCell({ status, observed: value });
    return (
      <span className={css.cell} data-tone={cell.tone}>
        {cell.text ? textOf(cell.text) : text(value as never)}
      </span>
    );
  };
  const enabledText = (v: boolean) => textOf(v ? "ohEnabled" : "ohDisabled");
  return (
    <div className={css.report} data-report-id={report.runtimeMetadata.reportID}>
      <div className={css.reportHeader}>
        <Tag tone={status.tone}>{textOf(status.text)}</Tag>
        <span className={css.meta}>
          {textOf("ohRuntime", { runtime: runtimeText(report.runtimeMetadata.runtime) })}
        </span>
        <span className={css.meta}>{formatTime(report.runtimeMetadata.timestamp, locale)}</span>
      </div>
      <Section
        icon="adjustmentsHorizontal"
        title={textOf("ohTweakResults")}
        count={sectionCount(tweakRows.length, report.tweakResults.length, filter)}
        totals={
          tweaks && (
            <Totals
              items={[
                ["ohAppliedCount", tweaks.applied, "success"],
                ["ohFailedCount", tweaks.failed, "danger"],
                ["ohUnverifiedCount", tweaks.uncertain, "warning"],
              ]}
            />
          )
        }
      >
        {cancelled ? (
          empty("ohTweaksCancelled")
        ) : report.tweakResults.length === 0 ? (
          empty("ohNoTweaks")
        ) : tweakRows.length === 0 ? (
          empty("ohNoTweaksAttention")
        ) : (
          <PagedRows
            shown={shown}
            narrow={false}
            rows={tweakRows}
            head={["ohColTweak", "ohColResult"]}
            row={(r) => [
              textOf(tweakText(r.tweak)),
              <span key="r" className={css.cell} data-tone={resultLabels[r.status].tone}>
                {textOf(resultLabels[r.status].text)}
              </span>,
            ]}
          />
        )}
      </Section>
      <Section
        icon="sparkle"
        title={textOf("ohDebloated")}
        count={{ text: "ohCount", values: { count: report.debloatResults.length } }}
      >
        {report.debloatResults.length === 0 ? (
          empty("ohNoDebloat")
        ) : (
          <ul className={css.apps}>
            {report.debloatResults.map((name) => (
              <li key={name}>{debloatDisplayName(name)}</li>
            ))}
          </ul>
        )}
      </Section>
      <Section
        icon="settings"
        title={textOf("ohServiceResults")}
        count={sectionCount(serviceRows.length, report.serviceResults.length, filter)}
        totals={!cancelled && <Totals items={entryTotals(entryCounts(serviceEntries(report)))} />}
      >
        {cancelled ? (
          empty("ohServicesCancelled")
        ) : report.serviceResults.length === 0 ? (
          empty("ohNoServices")
        ) : serviceRows.length === 0 ? (
          empty("ohNoServicesAttention")
        ) : (
          <PagedRows
            shown={shown}
            narrow={narrow}
            rows={serviceRows}
            head={["ohColName", "ohColExpected", "ohColObserved"]}
            row={(r) => [
              r.name,
              textOf(startupText(r.expectedStartupType)),
              observed(r.status, r.actualStartupType, (v: string) => textOf(startupText(v))),
            ]}
            cards
          />
        )}
      </Section>
      <Section
        icon="clock"
        title={textOf("ohTaskResults")}
        count={sectionCount(taskRows.length, report.taskResults.length, filter)}
        totals={!cancelled && <Totals items={entryTotals(entryCounts(taskEntries(report)))} />}
      >
        {cancelled ? (
          empty("ohTasksCancelled")
        ) : report.taskResults.length === 0 ? (
          empty("ohNoTasks")
        ) : taskRows.length === 0 ? (
          empty("ohNoTasksAttention")
        ) : (
          <PagedRows
            shown={shown}
            narrow={narrow}
            rows={taskRows}
            head={["ohColName", "ohColExpected", "ohColObserved"]}
            row={(r) => [r.name, enabledText(r.expectedEnabled), observed(r.status, r.actualEnabled, enabledText)]}
            cards
          />
        )}
      </Section>
    </div>
  );
}

export function HistoryPage() {
  const { i18n } = useLingui();
  const locale = i18n.locale || "en";
  const narrow = useMediaQuery(narrowQuery) ?? false;
  const { reports, hydrationStatus } = useStore(optimizerReports.store);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  useEffect(() => void optimizerReports.load(), []);
  // The first date format of a language loads its data: done while the reports load, not when they arrive.
  useEffect(() => void formatTime(new Date(0).toISOString(), locale), [locale]);

  const ready = hydrationStatus === "ready";
  const index = Math.max(
    0,
    reports.findIndex((r) => r.runtimeMetadata.reportID === selectedId),
  );
  const report = ready ? reports[index] : undefined;
  const near = neighbours(reports.length, index);
  const pick = (i: number) => setSelectedId(reports[i]?.runtimeMetadata.reportID ?? null);

  const controls = (
    <>
      {report && (
        <>
          <Menu position="bottom-start" withinPortal>
            <Menu.Target>
              <Button size="xs" variant="default" rightSection={<Icon name="chevronDown" size={14} />}>
                {textOf("ohReportPicker", { timestamp: formatTime(report.runtimeMetadata.timestamp, locale) ?? "" })}
              </Button>
            </Menu.Target>
            <Menu.Dropdown className={css.pickerList}>
              {reports.map((r, i) => (
                <Menu.Item
                  key={r.runtimeMetadata.reportID}
                  onClick={() => pick(i)}
                  rightSection={i === index ? <Icon name="check" size={14} /> : null}
                  aria-current={i === index ? "true" : undefined}
                >
                  <span className={css.pickerItem}>
                    <span>{formatTime(r.runtimeMetadata.timestamp, locale)}</span>
                    <span className={css.meta}>
                      {textOf(runStatusLabels[r.status].text)} ·{" "}
                      {textOf("ohRuntime", { runtime: runtimeText(r.runtimeMetadata.runtime) })}
                    </span>
                  </span>
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
          <Button
            size="xs"
            variant="default"
            px={8}
            disabled={!near.newer}
            onClick={() => pick(index - 1)}
            aria-label={textOf("ohNewer")}
            title={textOf("ohNewer")}
          >
            <Icon name="chevronLeft" size={14} />
          </Button>
          <Button
            size="xs"
            variant="default"
            px={8}
            disabled={!near.older}
            onClick={() => pick(index + 1)}
            aria-label={textOf("ohOlder")}
            title={textOf("ohOlder")}
          >
            <Icon name="chevronRight" size={14} />
          </Button>
          {narrow ? (
            <Select
              size="xs"
              w={170}
              aria-label={textOf("ohFilter")}
              data={[
                { value: "all", label: textOf("ohAllResults") },
                { value: "attention", label: textOf("ohNeedsAttention") },
              ]}
              value={filter}
              onChange={(v) => v && setFilter(v as Filter)}
              allowDeselect={false}
            />
          ) : (
            <Switch
              size="sm"
              label={textOf(filter === "all" ? "ohAllResults" : "ohNeedsAttention")}
              aria-label={textOf("ohFilter")}
              checked={filter === "attention"}
              onChange={(e) => setFilter(e.currentTarget.checked ? "attention" : "all")}
            />
          )}
        </>
      )}
      <Button size="xs" component={Link} href="/optimize">
        {textOf("ohRunOptimizer")}
      </Button>
    </>
  );

  let body: ReactNode;
  if (hydrationStatus === "error") body = <State title="ohLoadFailed" text="ohTryAgain" />;
  else if (!ready) body = <State title="ohLoading" />;
  else if (!report) body = <State title="ohNoReports" text="ohNoReportsText" />;
  else body = <ReportView report={report} filter={filter} narrow={narrow} locale={locale} />;

  return (
    <HealthAreaLayout article="optimizerHistory" controls={controls}>
      <p className={css.intro}>{textOf("ohIntro")}</p>
      {body}
    </HealthAreaLayout>
  );
}

function State({ title, text }: { title: string; text?: string }) {
  return (
    <div className={css.state} data-artwork-surface="card" role="status">
      <strong>{textOf(title)}</strong>
      {text && <span className={css.meta}>{textOf(text)}</span>}
    </div>
  );
}
