"use client";
// "Folders": the folder path of the current folder, its size and change, the space map of its
// children and the hint of its category.
import { Menu } from "@mantine/core";
import { useMediaQuery } from "@mantine/hooks";
import { useLingui } from "@lingui/react";
import { memo, useMemo, useRef, type KeyboardEvent } from "react";
import type { DiskUsageScan } from "../../contract/disk_usage";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { formatSize } from "../../shell/i18n/format";
import { categoryColour, categoryInfo, shadeColour, uncategorisedColour } from "./categories";
import { formatShare } from "./format";
import { textOn, usePalette } from "./palette";
import { ShowInExplorer } from "./ShowInExplorer";
import { canvasHeight, canvasWidth, spaceMapTiles, type Tile } from "./spaceMap";
import { currentCategory, folderName, folderPath, foldPath, fullPath, type ScanTree } from "./tree";
import css from "./diskUsage.module.css";

function changeText(scan: DiskUsageScan, index: number): string | null {
  if (scan.previousScanAtMs === null) return null;
  const f = scan.folders[index]!;
  if (f.previousBytes === null) return textOf("duNotTracked");
  const d = f.totalBytes - f.previousBytes;
  if (d > 0) return textOf("duGrew", { amount: formatSize(d) });
  if (d < 0) return textOf("duShrank", { amount: formatSize(-d) });
  return textOf("duNoChange");
}

function FolderPath({ scan, current, open }: { scan: DiskUsageScan; current: number; open: (i: number) => void }) {
  const narrow = useMediaQuery("(max-width: 1180px)") ?? false;
  const folded = foldPath(folderPath(scan.folders, current), narrow ? 1 : 3);
  const crumb = (i: number) =>
    i === current ? (
      <span className={css.crumbCurrent} aria-current="location">
        {folderName(scan.folders, i)}
      </span>
    ) : (
      <button type="button" className={css.crumb} onClick={() => open(i)}>
        {folderName(scan.folders, i)}
      </button>
    );
  const separator = <Icon name="chevronRight" size={14} style={{ opacity: 0.5, flexShrink: 0 }} />;
  return (
    <nav aria-label={textOf("duFolderPath")} className={css.path}>
      <ol className={css.pathList}>
        {folded.head.map((i, k) => (
          <li key={i} className={css.pathItem}>
            {k > 0 && separator}
            {crumb(i)}
          </li>
        ))}
        {folded.hidden.length > 0 && (
          <li className={css.pathItem}>
            {separator}
            <Menu position="bottom-start" withinPortal>
              <Menu.Target>
                <button
                  type="button"
                  className={css.crumb}
                  aria-label={textOf("duShowMorePath")}
                  title={textOf("duShowMorePath")}
                >
                  …
                </button>
              </Menu.Target>
              <Menu.Dropdown>
                {folded.hidden.map((i) => (
                  <Menu.Item key={i} onClick={() => open(i)}>
                    {folderName(scan.folders, i)}
                  </Menu.Item>
                ))}
              </Menu.Dropdown>
            </Menu>
          </li>
        )}
        {folded.tail.map((i) => (
          <li key={i} className={css.pathItem}>
            {separator}
            {crumb(i)}
          </li>
        ))}
      </ol>
    </nav>
  );
}

interface PaintedTile extends Tile {
  colour: string;
  label: string;
}

const SpaceMap = memo(function SpaceMap({
  scan,
  tree,
  current,
  open,
}: {
  scan: DiskUsageScan;
  tree: ScanTree;
  current: number;
  open: (i: number) => void;
}) {
  // The summary tiles' labels are texts: the painted tiles follow the language.
  const { i18n } = useLingui();
  const palette = usePalette();
  const currentName = folderName(scan.folders, current);
  const folder = scan.folders[current]!;
  const tiles = useMemo(
    () => spaceMapTiles(scan.folders, tree.children[current] ?? [], current),
    [scan, tree, current],
  );
  const painted = useMemo(() => {
    const here = currentCategory(scan.folders, current);
    const seen = new Map<string, number>();
    const out: PaintedTile[] = tiles.map((t) => {
      let base: string;
      let label: string;
      if (t.kind === "folder") {
        const f = scan.folders[t.index!]!;
        base = categoryColour(f.label ?? tree.mainCategory[t.index!] ?? here);
        label = f.name;
      } else {
        base = t.kind === "files" && here ? categoryColour(here) : uncategorisedColour;
        label = t.kind === "files" ? textOf("duFilesDirectlyIn", { currentName }) : textOf("duSmallerFolders");
      }
      const nth = seen.get(base) ?? 0;
      seen.set(base, nth + 1);
      return { ...t, colour: shadeColour(palette(base), nth), label };
    });
    // Reading order for the keyboard: rows from the top, then from the left.
    return out.sort((a, b) => a.y - b.y || a.x - b.x);
  }, [tiles, scan, tree, current, palette, currentName, i18n.locale]);
  const box = useRef<HTMLDivElement>(null);
  const go = (i: number) => {
    open(i);
    box.current?.focus();
  };
  return (
    <div
      ref={box}
      className={css.map}
      role="group"
      tabIndex={-1}
      aria-label={textOf("duSpaceMapOf", { currentName })}
      data-space-map
    >
      {painted.length === 0 && <p className={css.mapEmpty}>{textOf("duEmptyFolder")}</p>}
      {painted.map((t) => {
        const style = {
          left: `${(t.x / canvasWidth) * 100}%`,
          top: `${(t.y / canvasHeight) * 100}%`,
          width: `${(t.w / canvasWidth) * 100}%`,
          height: `${(t.h / canvasHeight) * 100}%`,
          ["--tile" as string]: t.colour,
          color: textOn(t.colour),
        };
        const size = formatSize(t.bytes);
        const body = (
          <>
            <span className={css.tileName}>{t.label}</span>
            <span className={css.tileSize}>{size}</span>
          </>
        );
        if (t.kind !== "folder")
          return (
            <div
              key={t.kind}
              className={css.summaryTile}
              style={style}
              data-tile={t.kind}
              title={`${t.label} · ${size}`}
            >
              {body}
            </div>
          );
        return (
          <button
            key={t.index}
            type="button"
            className={css.tile}
            style={style}
            data-tile="folder"
            title={`${t.label} · ${size}`}
            aria-label={`${t.label}, ${size}, ${textOf("duShareOf", { childShare: formatShare(t.bytes, folder.totalBytes), currentName })}`}
            onClick={() => go(t.index!)}
          >
            {body}
          </button>
        );
      })}
    </div>
  );
});

export function FolderSection({
  scan,
  tree,
  current,
  open,
}: {
  scan: DiskUsageScan;
  tree: ScanTree;
  current: number;
  open: (i: number) => void;
}) {
  useLingui();
  const palette = usePalette();
  const category = currentCategory(scan.folders, current);
  const change = current === 0 ? null : changeText(scan, current);
  const hint = category ? textOf(categoryInfo[category].hint) : textOf("duHintDefault");
  // Backspace or Alt+Up opens the parent, as in a file manager.
  const onKeyDown = (e: KeyboardEvent) => {
    const parent = scan.folders[current]?.parent;
    if (parent === null || parent === undefined || parent >= current) return;
    if ((e.key === "Backspace" && e.target === e.currentTarget) || (e.altKey && e.key === "ArrowUp")) {
      e.preventDefault();
      open(parent);
    }
  };
  return (
    <section className={css.card} aria-labelledby="du-folders" data-artwork-surface="card" onKeyDown={onKeyDown}>
      <div className={css.folderHead}>
        <h2 id="du-folders" className={css.cardTitle}>
          {textOf("duFolders")}
        </h2>
        <FolderPath scan={scan} current={current} open={open} />
        <div className={css.folderFacts}>
          {current !== 0 && <span className={css.folderSize}>{formatSize(scan.folders[current]!.totalBytes)}</span>}
          {change && <span className={css.folderChange}>{change}</span>}
          <ShowInExplorer path={fullPath(scan.folders, current)} name={folderName(scan.folders, current)} />
        </div>
      </div>
      <SpaceMap scan={scan} tree={tree} current={current} open={open} />
      <p className={css.hint}>
        <span
          className={css.swatch}
          style={{ ["--segment" as string]: palette(categoryColour(category)) }}
          aria-hidden
        />
        {hint}
      </p>
    </section>
  );
}
