"use client";
// The home page "/": greeting, the overall health score and bar, the status chips, the game being
// played, the four component tiles, quick links and the customisation prompt. It only reads
// state; every value follows its store.
import { Tooltip, VisuallyHidden } from "@mantine/core";
import { useLingui } from "@lingui/react";
import Link from "next/link";
import { memo, useEffect, useMemo, useState, type CSSProperties } from "react";
import { useStore } from "zustand";
import { signedInProfile } from "../account/profile";
import type { ComponentCard } from "../health/cards";
import { useHealth } from "../health/HealthProvider";
import type { HealthStatus } from "../health/issues";
import { healthVerdict } from "../health/model";
import { useActiveGame } from "../live-boost/runtime/ActiveGameProvider";
import { dateFormat, formatNumber } from "../shell/i18n/catalogue";
import { firstStartStore, startReleaseNotesStore } from "../shell/notices/releaseNotes";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useSimulatedRenderFailure } from "../shell/startup/simulatedFailure";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { lastValue, useGraphOverlayRuntime } from "../shell/stores/graphOverlayRuntime";
import {
  activeTick,
  barGradient,
  barTicks,
  displayedScore,
  greetingName,
  nowPlaying,
  optimizerChip,
  tickHeight,
  tileColors,
  tileFigure,
} from "./home";
import { useCountUp } from "../shell/kit/useCountUp";
import { useLiveBoostEnabled } from "./liveBoostEnabled";
import { useVpnActive } from "./useVpnActive";
import css from "./home.module.css";

const statusTone: Record<HealthStatus, string> = { good: "success", normal: "warning", bad: "danger" };
const gradient = barGradient();
const integer = (v: number) => formatNumber(v, { maximumFractionDigits: 0 });

// The parts below are rendered again only when what they show changes, not on every reading of
// the system the page takes (each reads the language itself).
const Greeting = memo(function Greeting() {
  useLingui();
  const { authState } = useGlobalState();
  const { streamerMode } = useOptionValues("streamerMode");
  const name = greetingName(signedInProfile(authState)?.name, streamerMode);
  const firstStart = useStore(firstStartStore, (s) => s.firstStart);
  useEffect(() => void startReleaseNotesStore().catch(() => {}), []);
  // The program's first start greets without "back"; until that is known the usual greeting.
  const [named, plain] =
    firstStart === true
      ? (["homeWelcomeFirstName", "homeWelcomeFirst"] as const)
      : (["homeWelcomeName", "homeWelcome"] as const);
  return (
    <h2 className={css.greeting} data-artwork-text="">
      {name ? textOf(named, { userName: name }) : textOf(plain)}
    </h2>
  );
});

const HealthBar = memo(function HealthBar({ score }: { score: number }) {
  useLingui();
  const active = activeTick(score);
  const ticks = [];
  for (let i = 1; i < barTicks - 1; i++)
    ticks.push(
      <span
        key={i}
        className={css.tick}
        data-height={tickHeight(i, active)}
        data-on={i <= active ? "" : undefined}
        style={{ insetInlineStart: `${(i / (barTicks - 1)) * 100}%` }}
      />,
    );
  return (
    <div
      className={css.bar}
      role="progressbar"
      aria-label={textOf("homeOverallHealth")}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={displayedScore(score)}
    >
      <div className={css.ticks} aria-hidden data-active-tick={active}>
        {ticks}
      </div>
      <div className={css.track}>
        <div
          className={css.fill}
          style={{
            width: `${displayedScore(score)}%`,
            backgroundImage: gradient,
            backgroundSize: `${score > 0 ? 10000 / displayedScore(score) : 100}% 100%`,
          }}
        />
      </div>
    </div>
  );
});

function Chip({
  href,
  label,
  value,
  tone,
  tooltip,
  ariaLabel,
}: {
  href: string;
  label: string;
  value: string;
  tone: string;
  tooltip?: string;
  ariaLabel?: string;
}) {
  const chip = (
    <Link href={href} className={css.chip} data-tone={tone} aria-label={ariaLabel ?? `${label}: ${value}`}>
      <span className={css.chipLabel}>{label}</span>{" "}
      <span className={css.chipValue}>
        <span className={css.dot} aria-hidden />
        {value}
      </span>
    </Link>
  );
  return tooltip ? <Tooltip label={tooltip}>{chip}</Tooltip> : chip;
}

const Chips = memo(function Chips() {
  useLingui();
  const enabled = useLiveBoostEnabled();
  const vpn = useVpnActive();
  const { lastOptimized } = useOptionValues("lastOptimized");
  // No run controller is mounted on "/": the chip never reads "Running" here.
  const optimizer = optimizerChip(false, false, lastOptimized);
  const lastText =
    optimizer === "upToDate" && lastOptimized !== null
      ? textOf("homeLastOptimized", {
          lastOptimizedText: dateFormat({ dateStyle: "long", timeStyle: "short" }).format(
            new Date(lastOptimized * 1000),
          ),
        })
      : undefined;
  const optimizerValue = textOf(
    optimizer === "running" ? "homeRunning" : optimizer === "upToDate" ? "homeUpToDate" : "homeNotRunYet",
  );
  return (
    <div className={css.chips}>
      <Chip
        href="/live-boost"
        label={textOf("homeChipLiveBoost")}
        value={textOf(enabled ? "homeOn" : "homeOff")}
        tone={enabled ? "success" : "neutral"}
      />
      <Chip
        href="/optimize"
        label={textOf("homeChipOptimizer")}
        value={optimizerValue}
        tone={optimizer === "running" ? "warning" : optimizer === "upToDate" ? "success" : "neutral"}
        tooltip={lastText}
        ariaLabel={lastText ? textOf("homeOptimizerLabel", { optimizerTooltip: lastText }) : undefined}
      />
      <Chip
        href="/vpn"
        label={textOf("homeChipVpn")}
        value={textOf(vpn ? "homeConnected" : "homeOff")}
        tone={vpn ? "success" : "neutral"}
      />
    </div>
  );
});

const NowPlaying = memo(function NowPlaying() {
  useLingui();
  const { games, boostStateByGameId } = useActiveGame();
  const list = useMemo(() => Object.entries(games).map(([key, g]) => ({ key, title: g.title })), [games]);
  const playing = nowPlaying(list, boostStateByGameId);
  const metrics = useGraphOverlayRuntime((s) => (playing ? s.gameMetrics[playing.game.key] : undefined));
  if (!playing) return null;
  const fps = lastValue(metrics?.fps);
  const latency = lastValue(metrics?.latency);
  return (
    <Link href="/live-boost" className={css.playing} data-artwork-surface="card" data-game={playing.game.key}>
      <span className={css.playIcon}>
        <Icon name="play" size={18} />
      </span>
      <span className={css.playingText}>
        <span className={css.playingLabel}>{textOf("homeNowPlaying")}</span>
        <span className={css.playingTitle}>{playing.game.title}</span>
      </span>
      {playing.boosted && <span className={css.boosted}>{textOf("homeLiveBoostActive")}</span>}
      <span className={css.playingFigures}>
        {fps !== null && <span data-figure="fps">{textOf("homeFps", { fps: integer(fps) })}</span>}
        {latency !== null && <span data-figure="latency">{textOf("homeLatency", { latency: integer(latency) })}</span>}
        {playing.more > 0 && <span className={css.more}>{textOf("homeMoreGames", { count: playing.more })}</span>}
      </span>
    </Link>
  );
});

const tileIcons: Record<string, string> = { cpu: "cpu", gpu: "gpu", ram: "memory", storage: "storage" };

// A card is derived anew from every reading: a tile compares what it shows of it.
const sameTile = (a: { card: ComponentCard; ready: boolean }, b: { card: ComponentCard; ready: boolean }) =>
  a.ready === b.ready &&
  a.card.key === b.card.key &&
  a.card.title === b.card.title &&
  a.card.description === b.card.description &&
  a.card.health === b.card.health &&
  a.card.unit === b.card.unit &&
  a.card.value === b.card.value &&
  a.card.link === b.card.link;

const Tile = memo(function Tile({ card, ready }: { card: ComponentCard; ready: boolean }) {
  useLingui();
  const [hover, setHover] = useState(false);
  const figure = tileFigure(card);
  const value = useCountUp(ready ? figure.value : null, 800);
  const known = ready && figure.value !== null;
  const shown = known ? `${integer(value ?? 0)}` : textOf("homeUnknown");
  const aside =
    ready && figure.aside ? `${figure.aside.label} ${integer(figure.aside.value)}${figure.aside.unit}` : null;
  const status = textOf(
    card.health === "good" ? "haStatusGood" : card.health === "normal" ? "haStatusNormal" : "haStatusBad",
  );
  const spoken = known
    ? `${figure.value}${figure.unit}`
    : [figure.missingLabel, shown].filter(Boolean).join(" ") + (aside ? `, ${aside}` : "");
  return (
    <Link
      href={card.link}
      className={css.tile}
      data-health={ready ? card.health : undefined}
      data-hover={hover ? "" : undefined}
      data-artwork-surface="card"
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      style={{ "--tile-color": tileColors[card.health] } as CSSProperties}
    >
      <span className={css.tilePattern} aria-hidden />
      <span className={css.tileHead}>
        <Icon name={tileIcons[card.key] ?? "info"} size={18} />
        <span aria-hidden>{card.title}</span>
      </span>
      {/* The tile's colour tells its health: a screen reader reads it after the final value,
          then the description, which is the rest of the link's name. */}
      <VisuallyHidden data-tile-label>{`${card.title}: ${spoken}, ${status}`}</VisuallyHidden>
      <span className={css.tileValue} data-known={known ? "" : undefined} data-value aria-hidden>
        {ready ? (
          known ? (
            shown
          ) : (
            <span className={css.tileMissing}>
              {figure.missingLabel && <span className={css.tileMissingLabel}>{figure.missingLabel}</span>}
              <span>{shown}</span>
            </span>
          )
        ) : (
          <span className={css.skeleton} />
        )}
        {known && <span className={css.tileUnit}>{figure.unit}</span>}
        {aside && (
          <span className={css.tileAside} data-tile-aside>
            {aside}
          </span>
        )}
      </span>
      <span className={css.tileDescription}>{card.description}</span>
    </Link>
  );
}, sameTile);

const quickLinks = [
  { href: "/analyze", text: "homeFpsAnalyzer", icon: "barChart" },
  { href: "/optimize", text: "homeOptimizeMyPc", icon: "bolt" },
  { href: "/get-help", text: "homeGetSupport", icon: "lifebuoy" },
  { href: "/live-boost", text: "homeActivateLiveBoost", icon: "liveBoost" },
];

const Links = memo(function Links() {
  useLingui();
  // Zuzi Vizur's link offers to activate it only while it is off.
  const liveBoostOn = useLiveBoostEnabled();
  const linkText = (text: string) => (text === "homeActivateLiveBoost" && liveBoostOn ? "homeOpenLiveBoost" : text);
  return (
    <>
      <nav className={css.links}>
        {quickLinks.map((l) => (
          <Link key={l.href + l.text} href={l.href} className={css.link}>
            <Icon name={l.icon} size={18} />
            <span>{textOf(linkText(l.text))}</span>
            <Icon name="chevronRight" size={16} />
          </Link>
        ))}
      </nav>
      <Link href="/settings/customization" className={css.customise} data-artwork-surface="card">
        <span className={css.customiseIcon}>
          <Icon name="palette" size={20} />
        </span>
        <span className={css.customiseText}>
          <span className={css.customiseTitle}>
            {textOf("homeMakeYours")}
            <span className={css.newTag}>{textOf("newTag")}</span>
          </span>
          <span className={css.customiseLine}>{textOf("homeThemesLine")}</span>
        </span>
        <Icon name="chevronRight" size={18} />
      </Link>
    </>
  );
});

export function HomePage() {
  useSimulatedRenderFailure();
  useLingui();
  const health = useHealth();
  const { ready, metrics, overallHealthScore } = health;
  const score = displayedScore(overallHealthScore);
  const counted = useCountUp(ready ? score : null, 1000);
  const verdict = healthVerdict(health);
  const status = verdict?.status ?? null;
  return (
    <div className={css.home} data-health-status={status ?? "loading"}>
      <Greeting />
      <section className={css.hero} data-artwork-surface="card">
        <div className={css.scoreRow}>
          <span className={css.score} data-artwork-text="" data-score>
            {ready ? integer(Math.round(counted ?? 0)) : <span className={css.skeleton} />}
            <span className={css.percent}>%</span>
          </span>
          <span className={css.status} data-tone={status ? statusTone[status] : "neutral"}>
            <span className={css.dot} aria-hidden />
            {!verdict ? (
              <span className={css.skeletonLine} />
            ) : status === "good" ? (
              <span>{verdict.message}</span>
            ) : (
              <Link href="/health" className={css.statusLink}>
                {verdict.message}
                <Icon name="chevronRight" size={16} />
              </Link>
            )}
          </span>
        </div>
        <HealthBar score={ready ? score : 0} />
      </section>
      <Chips />
      <NowPlaying />
      <section className={css.tiles}>
        {(["cpu", "gpu", "ram", "storage"] as const).map((k) => (
          <Tile key={k} card={metrics[k]} ready={ready} />
        ))}
      </section>
      <Links />
    </div>
  );
}
