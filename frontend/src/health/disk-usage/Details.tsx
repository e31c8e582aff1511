"use client";
// The details card: "Largest files" and "Changes over time" (the used space over the stored
// scans and the folders that grew most since the previous scan).
import { Tabs } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { memo, useMemo } from "react";
import type { DiskUsageScan } from "../../contract/disk_usage";
import { textOf } from "../../shell/kit/texts";
import { formatSize } from "../../shell/i18n/format";
import { categoryInfo } from "./categories";
import { formatSizeChange, shortDate } from "./format";
import type { ScanSummary } from "./pageState";
import { usePalette } from "./palette";
import { ShowInExplorer } from "./ShowInExplorer";
import { fileName, folderName, fullPath, growingFastest, parentFolder, rootDisplayName } from "./tree";
import { UsedSpaceChart } from "./UsedSpaceChart";
import css from "./diskUsage.module.css";

function CategoryTag({ category }: { category: keyof typeof categoryInfo | null }) {
  const palette = usePalette();
  if (!category) return null;
  return (
    <span className={css.tag}>
      <span
        className={css.swatch}
        style={{ ["--segment" as string]: palette(categoryInfo[category].colour) }}
        aria-hidden
      />
      {textOf(categoryInfo[category].name)}
    </span>
  );
}

const LargestFiles = memo(function LargestFiles({ scan }: { scan: DiskUsageScan }) {
  useLingui();
  if (scan.largestFiles.length === 0) return <p className={css.emptyText}>{textOf("duNoFiles")}</p>;
  return (
    <>
      <p className={css.detailsText}>{textOf("duLargestFilesText")}</p>
      <ul className={css.rows}>
        {scan.largestFiles.map((f) => {
          const name = fileName(f.path);
          return (
            <li key={f.path} className={css.row}>
              <span className={css.rowMain}>
                <span className={css.rowName} title={name}>
                  {name}
                </span>
                <span className={css.rowSub} title={parentFolder(f.path)}>
                  {parentFolder(f.path)}
                </span>
              </span>
              <CategoryTag category={f.category} />
              <span className={css.rowSize}>{formatSize(f.bytes)}</span>
              <ShowInExplorer path={f.path} name={name} compact />
            </li>
          );
        })}
      </ul>
    </>
  );
});

function Changes({ scan, summaries }: { scan: DiskUsageScan; summaries: ScanSummary[] }) {
  const sorted = useMemo(() => [...summaries].sort((a, b) => a.scannedAtMs - b.scannedAtMs), [summaries]);
  const growth = useMemo(() => growingFastest(scan.folders), [scan]);
  const drive = rootDisplayName(scan.root);
  if (sorted.length < 2)
    return (
      <div className={css.noCompare}>
        {sorted.length === 1 && <p className={css.detailsText}>{textOf("duOneScan")}</p>}
        <h3 className={css.subTitle}>{textOf("duNoCompare")}</h3>
        <p className={css.emptyText}>{textOf("duNoCompareText", { drive })}</p>
      </div>
    );
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  return (
    <div className={css.changes}>
      <p className={css.detailsText}>
        {textOf("duUsedWent", {
          firstUsed: formatSize(first.volumeUsedBytes),
          firstDate: shortDate(first.scannedAtMs),
          lastUsed: formatSize(last.volumeUsedBytes),
          lastDate: shortDate(last.scannedAtMs),
          change: formatSizeChange(last.volumeUsedBytes - first.volumeUsedBytes),
        })}
      </p>
      <UsedSpaceChart summaries={sorted} />
      <h3 className={css.subTitle}>{textOf("duGrowingFastest")}</h3>
      {growth.length === 0 ? (
        <p className={css.emptyText}>{textOf("duNoGrowth")}</p>
      ) : (
        <ul className={css.rows} data-growing-fastest>
          {growth.map((g) => {
            const name = folderName(scan.folders, g.index);
            const parent = scan.folders[g.index]!.parent!;
            return (
              <li key={g.index} className={css.row}>
                <span className={css.rowMain}>
                  <span className={css.rowName}>{name}</span>
                  <span className={css.rowSub}>{fullPath(scan.folders, parent)}</span>
                </span>
                <span className={css.rowGrowth}>{formatSizeChange(g.ownGrowth)}</span>
                <ShowInExplorer path={fullPath(scan.folders, g.index)} name={name} compact />
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function Details({ scan, summaries }: { scan: DiskUsageScan; summaries: ScanSummary[] }) {
  useLingui();
  return (
    <section className={css.card} data-artwork-surface="card" data-details>
      <Tabs defaultValue="files" keepMounted={false} variant="pills" radius="md">
        <Tabs.List aria-label={textOf("duDetails")} className={css.tabs}>
          <Tabs.Tab value="files">{textOf("duLargestFiles")}</Tabs.Tab>
          <Tabs.Tab value="changes">{textOf("duChanges")}</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="files" className={css.panel}>
          <LargestFiles scan={scan} />
        </Tabs.Panel>
        <Tabs.Panel value="changes" className={css.panel}>
          <Changes scan={scan} summaries={summaries} />
        </Tabs.Panel>
      </Tabs>
    </section>
  );
}
