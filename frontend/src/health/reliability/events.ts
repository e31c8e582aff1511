// The crash and reliability events of the system snapshot, grouped for the reliability page.
// Event times are WMI date texts: "yyyymmddHHMMSS.ffffff" and a sign with three digits of offset
// minutes, the fields read as UTC and the offset subtracted.
import type { CrashEvent, ReliabilityEvent } from "../../contract/system";
import { dateFormat } from "../../shell/i18n/catalogue";

const wmiDate = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})\.(\d{6})([+-])(\d{3})$/;

// Milliseconds since the epoch, or null for a text that is not a WMI date.
export function parseWmiDate(text: string): number | null {
  const m = wmiDate.exec(text);
  if (!m) return null;
  const [, y, mo, d, h, mi, s, fraction, sign, offset] = m;
  const utc = Date.UTC(+y!, +mo! - 1, +d!, +h!, +mi!, +s!, Math.trunc(+fraction! / 1000));
  const minutes = (sign === "-" ? -1 : 1) * +offset!;
  return utc - minutes * 60_000;
}

const format = (locale: string, withTime: boolean): Intl.DateTimeFormat =>
  dateFormat(withTime ? { dateStyle: "medium", timeStyle: "medium" } : { dateStyle: "medium" }, locale);

// The local date (and time) of a WMI date; any other text unchanged.
export function eventTime(text: string, locale: string, withTime = true): string {
  const ms = parseWmiDate(text);
  return ms === null ? text : format(locale, withTime).format(ms);
}

export interface EntryLine {
  label: "Time" | "Event" | "Message" | "Source" | "Product";
  value: string;
  // The message was empty: the line shows the catalogue's "No message".
  missing?: boolean;
}

export interface EventGroup {
  key: string;
  // "System Event {code}" for crash pairs, the record name for reliability groups.
  title: { kind: "crash"; code: number } | { kind: "record"; name: string };
  date: string;
  entries: EntryLine[][];
}

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

function lines(
  time: string,
  code: number,
  message: string | null,
  locale: string,
  source?: string | null,
  product?: string | null,
): EntryLine[] {
  const out: EntryLine[] = [
    { label: "Time", value: eventTime(time, locale) },
    { label: "Event", value: String(code) },
    present(message) ? { label: "Message", value: message } : { label: "Message", value: "", missing: true },
  ];
  if (present(source)) out.push({ label: "Source", value: source });
  if (present(product)) out.push({ label: "Product", value: product });
  return out;
}

// Crash events two at a time, each pair one group named after and dated by its first event.
export function crashGroups(events: readonly CrashEvent[], locale: string): EventGroup[] {
  const groups: EventGroup[] = [];
  for (let i = 0; i < events.length; i += 2) {
    const pair = events.slice(i, i + 2);
    const first = pair[0]!;
    groups.push({
      key: `crash-${i}`,
      title: { kind: "crash", code: first.event_code },
      date: eventTime(first.time_generated, locale, false),
      entries: pair.map((e) => lines(e.time_generated, e.event_code, e.message, locale)),
    });
  }
  return groups;
}

// One group per record name, sorted by name, dated by its first event's local date and time.
export function reliabilityGroups(
  records: Readonly<Record<string, readonly ReliabilityEvent[]>>,
  locale: string,
): EventGroup[] {
  return Object.keys(records)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((name) => {
      const events = records[name] ?? [];
      return {
        key: `record-${name}`,
        title: { kind: "record", name },
        date: events[0] ? eventTime(events[0].time_generated, locale) : "",
        entries: events.map((e) =>
          lines(e.time_generated, e.event_identifier, e.message, locale, e.source_name, e.product_name),
        ),
      };
    });
}

export const reliabilityCount = (records: Readonly<Record<string, readonly ReliabilityEvent[]>>) =>
  Object.values(records).reduce((n, list) => n + list.length, 0);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const code = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// The events of a snapshot; missing or malformed fields read as no events.
export function snapshotEvents(system: unknown): {
  crash: CrashEvent[];
  reliability: Record<string, ReliabilityEvent[]>;
} {
  const details = isObject(system) && isObject(system.details) ? system.details : {};
  const crash = (Array.isArray(details.crash_events) ? details.crash_events : []).filter(isObject).map((e) => ({
    event_code: code(e.event_code),
    message: text(e.message),
    time_generated: text(e.time_generated) ?? "",
  }));
  const reliability: Record<string, ReliabilityEvent[]> = {};
  if (isObject(details.reliability_events)) {
    for (const [name, list] of Object.entries(details.reliability_events)) {
      if (!Array.isArray(list)) continue;
      reliability[name] = list.filter(isObject).map((e) => ({
        event_identifier: code(e.event_identifier),
        message: text(e.message) ?? "",
        source_name: text(e.source_name),
        product_name: text(e.product_name),
        time_generated: text(e.time_generated) ?? "",
      }));
    }
  }
  return { crash, reliability };
}
