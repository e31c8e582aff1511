"use client";
// A miniature of the interface in a look (the standard one in a mode, or an artwork style) over a
// wallpaper (none, the dots, or a picture with fit, blur and dim). 16:10 and sized in units of its
// own width, so it scales with its card; hidden from assistive technology.
import { useLingui } from "@lingui/react";
import { memo, useEffect, useState, type CSSProperties } from "react";
import { findFamily, type Family, type Lettering, type Mode, type Style } from "../look/catalogue";
import { atmosphereLayers } from "../look/mapping";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { IconSetContext } from "../shell/startup/kit";
import css from "./preview.module.css";

export type PreviewLook =
  { kind: "standard"; mode: Mode } | { kind: "style"; style: Style; lettering?: Lettering | null };
export type PreviewWallpaper =
  { kind: "none" } | { kind: "dots" } | { kind: "image"; src: string; fit: string; blur: number; dim: number };

// Sizes of the real window scale against a 1600 px wide one: 1 px there is 1/16 of 1 % here.
export const referenceWidth = 1600;
export const scaledPx = (px: number) => `${((px / referenceWidth) * 100).toFixed(4)}cqw`;
const scaleLengths = (value: string) => value.replace(/(-?\d*\.?\d+)px/g, (_, n: string) => scaledPx(Number(n)));

export const dimShade = { off: 0, light: 0.45, medium: 0.65, strong: 0.8 } as const;
export const blurPixels = { off: 0, light: 6, medium: 14, strong: 24 } as const;

function styleVariables(style: Style, family: Family, lettering: Lettering | null | undefined): CSSProperties {
  const p = style.palette;
  const fonts = (lettering ?? family.letterings[0]!).fonts;
  const art = family.traits.art?.[style.mode];
  return {
    "--pv-paper": p.paper,
    "--pv-panel": style.surface.panel,
    "--pv-inset": p.inset,
    "--pv-ink": p.ink,
    "--pv-muted": p.muted,
    "--pv-accent": p.accent,
    "--pv-accent-fill": p.accentFill,
    "--pv-on-accent": p.onAccent,
    "--pv-line": p.line,
    "--pv-radius": scaleLengths(style.surface.radius),
    "--pv-border": `max(1px, ${scaleLengths(style.surface.borderWidth)})`,
    "--pv-good": style.dial?.good ?? p.accent,
    "--pv-caution": style.dial?.caution ?? p.accent,
    "--pv-critical": style.dial?.critical ?? p.accent,
    "--pv-thread": art?.thread ?? p.accent,
    "--pv-heading": fonts.heading ? `"${fonts.heading}", sans-serif` : "inherit",
    "--pv-body": fonts.body ? `"${fonts.body}", sans-serif` : "inherit",
    "--pv-display": family.traits.displayFont
      ? `"${family.traits.displayFont}", var(--pv-heading)`
      : "var(--pv-heading)",
    "--pv-case": family.traits.letterCase === "upper" ? "uppercase" : "none",
    "--pv-score-weight": family.traits.scoreWeight,
  } as CSSProperties;
}

// "auto" draws the picture at its natural width against the reference window.
function useNaturalWidth(src: string | null): number | null {
  const [width, setWidth] = useState<{ src: string; width: number } | null>(null);
  useEffect(() => {
    if (!src) return;
    const img = new Image();
    img.onload = () => setWidth({ src, width: img.naturalWidth });
    img.src = src;
    return () => {
      img.onload = null;
    };
  }, [src]);
  return width && width.src === src ? width.width : null;
}

function Wallpaper({ wallpaper, style }: { wallpaper: PreviewWallpaper; style: Style | null }) {
  const image = wallpaper.kind === "image" ? wallpaper : null;
  const natural = useNaturalWidth(image?.fit === "auto" ? image.src : null);
  if (wallpaper.kind === "none") return null;
  if (wallpaper.kind === "dots") return <div className={css.dots} />;
  const size = wallpaper.fit === "auto" ? (natural ? `${scaledPx(natural)} auto` : "auto") : wallpaper.fit;
  return (
    <>
      <div
        className={css.image}
        style={{
          backgroundImage: `url(${JSON.stringify(wallpaper.src)})`,
          backgroundSize: size,
          filter: wallpaper.blur > 0 ? `blur(${scaledPx(wallpaper.blur)})` : undefined,
        }}
      />
      {style ? (
        <>
          <div className={css.veil} style={{ background: style.veil }} />
          <div className={css.atmosphere} style={{ backgroundImage: atmosphereLayers(style, 0.4).join(", ") }} />
        </>
      ) : (
        wallpaper.dim > 0 && (
          <div className={css.shade} style={{ "--pv-dim": `${wallpaper.dim * 100}%` } as CSSProperties} />
        )
      )}
    </>
  );
}

const entries = [
  ["home", "previewHome"],
  ["monitor", "previewMyPc"],
  ["network", "previewVpn"],
  ["barChart", "previewAnalyze"],
  ["bolt", "previewOptimize"],
  ["liveBoost", "previewLiveBoost"],
] as const;
const tiles = [
  ["previewCpu", "56°"],
  ["previewGpu", "61°"],
  ["previewRam", "48%"],
  ["previewStorage", "71%"],
] as const;

function Meter({ kind }: { kind: string }) {
  if (kind === "segmented")
    return (
      <div className={css.meterSegments}>
        {Array.from({ length: 10 }, (_, i) => (
          <span key={i} data-on={i < 9 || undefined} />
        ))}
      </div>
    );
  return <div className={css.meter} data-meter={kind} />;
}

// Looks and wallpapers are made afresh by each render of a card: they are compared field by field,
// so a preview is drawn again only when what it shows changes (its texts follow the language).
const sameFields = <T extends object>(a: T, b: T) =>
  a === b ||
  (Object.keys(a).length === Object.keys(b).length && (Object.keys(a) as (keyof T)[]).every((k) => a[k] === b[k]));
type LookPreviewProps = { look: PreviewLook; wallpaper: PreviewWallpaper };
const sameProps = (a: LookPreviewProps, b: LookPreviewProps) =>
  sameFields(a.look, b.look) && sameFields(a.wallpaper, b.wallpaper);

export const LookPreview = memo(function LookPreview({ look, wallpaper }: LookPreviewProps) {
  useLingui();
  const style = look.kind === "style" ? look.style : null;
  const family = style ? findFamily(style.family)! : null;
  const mode = style ? style.mode : (look as { mode: Mode }).mode;
  const vars =
    style && family ? styleVariables(style, family, look.kind === "style" ? look.lettering : null) : undefined;
  const traits = family?.traits;
  return (
    <IconSetContext.Provider value={family?.iconSet ?? "standard"}>
      <div className={css.frame} aria-hidden data-picture data-look={style ? style.id : "standard"}>
        <div
          className={`${css.preview} ${style ? css.styled : css.standard}`}
          data-mode={mode}
          data-ornament={traits?.ornament ?? "standard"}
          data-surface={traits?.surface ?? "standard"}
          data-interface-font-preview={style ? undefined : ""}
          style={vars}
        >
          <Wallpaper wallpaper={wallpaper} style={style} />
          <div className={css.ui}>
            <div className={css.sidebar}>
              <img
                className={css.wordmark}
                src={mode === "dark" ? "/trademarks/wordmark-dark.svg" : "/trademarks/wordmark-light.svg"}
                alt=""
              />
              {entries.map(([icon, text], i) => (
                <div key={icon} className={css.entry} data-current={i === 0 || undefined}>
                  <Icon name={icon} size={10} />
                  <span>{textOf(text)}</span>
                </div>
              ))}
              <div className={css.account}>
                <div className={css.entry}>
                  <span className={css.avatar} />
                  <span>{textOf("previewAccount")}</span>
                </div>
                <div className={css.entry}>
                  <Icon name="settings" size={10} />
                  <span>{textOf("previewSettings")}</span>
                </div>
              </div>
            </div>
            <div className={css.main}>
              <div className={css.heading}>{textOf("previewHome")}</div>
              <div className={css.card}>
                <div className={css.welcome}>{textOf("previewWelcome")}</div>
                <div className={css.score}>94%</div>
                <div className={css.status}>
                  <span className={css.dot} />
                  {textOf("previewHealthy")}
                </div>
                <Meter kind={traits?.meter ?? "standard"} />
                <div className={css.pills}>
                  <span />
                  <span />
                  <span />
                </div>
                <div className={css.tiles}>
                  {tiles.map(([name, value]) => (
                    <div key={name} className={css.tile}>
                      <span>{textOf(name)}</span>
                      <strong>{value}</strong>
                    </div>
                  ))}
                </div>
                <div className={css.lines}>
                  <span />
                  <span />
                </div>
              </div>
            </div>
          </div>
        </div>
      </div>
    </IconSetContext.Provider>
  );
}, sameProps);
