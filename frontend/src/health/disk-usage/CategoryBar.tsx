"use client";
// "Space by category": one bar across the card and its legend, from the scan's category totals,
// what the scan counted beyond them, what it could not read, the free space and what the file
// system keeps back.
import type { DiskUsageScan } from "../../contract/disk_usage";
import { textOf } from "../../shell/kit/texts";
import { formatSize } from "../../shell/i18n/format";
import { categoryInfo, categorySegments, type Segment } from "./categories";
import { formatShare } from "./format";
import { usePalette } from "./palette";
import css from "./diskUsage.module.css";

const segmentName = (key: string): string =>
  key === "other"
    ? textOf("duOther")
    : key === "unreadable"
      ? textOf("duUnreadable")
      : key === "free"
        ? textOf("duFree")
        : key === "reserved"
          ? textOf("duReserved")
          : textOf(categoryInfo[key as keyof typeof categoryInfo].name);

export function CategoryBar({ scan }: { scan: DiskUsageScan }) {
  const palette = usePalette();
  const segments = categorySegments(scan);
  const whole = Math.max(
    scan.volumeTotalBytes,
    segments.reduce((a, s) => a + s.bytes, 0),
  );
  const fill = (s: Segment) => (s.colour ? palette(s.colour) : "var(--vexa-neutral-alpha-weak)");
  return (
    <section className={css.categories} aria-labelledby="du-categories" data-category-bar>
      <h3 id="du-categories" className={css.sectionLabel}>
        {textOf("duSpaceByCategory")}
      </h3>
      <div className={css.bar} aria-hidden>
        {segments.map((s) => (
          <span
            key={s.key}
            className={s.hatched ? css.hatched : css.segment}
            style={{ width: `${(s.bytes / whole) * 100}%`, ["--segment" as string]: fill(s) }}
          />
        ))}
      </div>
      <ul className={css.legend}>
        {segments.map((s) => (
          <li key={s.key} className={css.legendItem}>
            <span
              className={s.hatched ? css.swatchHatched : css.swatch}
              style={{ ["--segment" as string]: fill(s) }}
              aria-hidden
            />
            <span className={css.legendName}>{segmentName(s.key)}</span>
            <span className={css.legendSize}>{formatSize(s.bytes)}</span>
            <span className={css.legendShare}>{formatShare(s.bytes, scan.volumeTotalBytes)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
