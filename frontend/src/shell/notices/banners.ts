// Which banner the main window shows: "service", then "system-uptime" (72 h and more), then
// "long-game" (6 h and more), the first that applies; and the uptime in words.
import { numberFormat } from "../i18n/catalogue";
export type BannerKind = "service" | "system-uptime" | "long-game";

export const uptimeBannerMs = 259_200_000;
export const longGameMs = 21_600_000;
export const bannerRefreshMs = 60_000;

export interface BannerInputs {
  initialCheckComplete: boolean;
  connected: boolean;
  bootTimeMs: number | null;
  game: { key: string; title: string; startMs: number | null } | null;
  nowMs: number;
}

// Dismissals with the state they were made in: an uptime dismissal lasts until the boot time
// changes, a long-game one until the game or its start time changes.
export class BannerDismissals {
  private uptimeBoot: number | null = null;
  private gameIdentity: string | null = null;

  dismiss(kind: BannerKind, inputs: BannerInputs): void {
    if (kind === "system-uptime") this.uptimeBoot = inputs.bootTimeMs;
    if (kind === "long-game") this.gameIdentity = gameIdentity(inputs);
  }

  isDismissed(kind: BannerKind, inputs: BannerInputs): boolean {
    if (kind === "system-uptime") return this.uptimeBoot !== null && this.uptimeBoot === inputs.bootTimeMs;
    if (kind === "long-game") return this.gameIdentity !== null && this.gameIdentity === gameIdentity(inputs);
    return false;
  }
}

const gameIdentity = (i: BannerInputs) => (i.game ? `${i.game.key}\u0000${i.game.startMs}` : null);

export function chooseBanner(i: BannerInputs, dismissed: BannerDismissals): BannerKind | null {
  if (i.initialCheckComplete && !i.connected) return "service";
  if (i.bootTimeMs !== null) {
    const uptime = i.nowMs - i.bootTimeMs;
    if (uptime > 0 && uptime >= uptimeBannerMs && !dismissed.isDismissed("system-uptime", i)) return "system-uptime";
  }
  if (i.game && i.game.startMs !== null && i.game.startMs <= i.nowMs && i.nowMs - i.game.startMs >= longGameMs) {
    if (!dismissed.isDismissed("long-game", i)) return "long-game";
  }
  return null;
}

export function gameName(game: { key: string; title: string }): string {
  return game.title.trim() || game.key;
}

// Whole minutes in words: days and hours, days alone, hours and minutes, or minutes alone.
export function uptimeInWords(ms: number, locale: string): string {
  const minutes = Math.floor(ms / 60_000);
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  const mins = minutes % 60;
  const unit = (n: number, u: "day" | "hour" | "minute") =>
    numberFormat({ style: "unit", unit: u, unitDisplay: "long" }, locale).format(n);
  const parts =
    days > 0
      ? hours > 0
        ? [unit(days, "day"), unit(hours, "hour")]
        : [unit(days, "day")]
      : hours > 0
        ? [unit(hours, "hour"), unit(mins, "minute")]
        : [unit(mins, "minute")];
  return new Intl.ListFormat(locale, { style: "long", type: "unit" }).format(parts);
}

export function parseTime(text: unknown): number | null {
  if (typeof text !== "string" && typeof text !== "number") return null;
  const t = typeof text === "number" ? text : Date.parse(text);
  return Number.isFinite(t) ? t : null;
}
