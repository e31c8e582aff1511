// Rules of the VPN tray window: the status card's second line, the content of the "Choose
// server" button and the download-rate bars.
import { textOf } from "../shell/kit/texts";
import type { Located } from "./servers";
import { networkEventText, pingColour, pingText, splitTunnelSummary, type PingColour, type VpnState } from "./state";

export interface SecondLine {
  text: string;
  warning: boolean;
}

// `gameName`: the applied Game Mode game's name while it applies, else null.
export function secondLine(state: VpnState | null, gameName: string | null): SecondLine {
  const line = (name: string, warning = false) => ({ text: textOf(name), warning });
  if (state === null) return line("vpnTrayNotProtected");
  if (state.changing)
    return line(
      state.switching ? "vpnTrayChangingServer" : state.active ? "vpnTrayClosingTunnel" : "vpnTrayEstablishingTunnel",
    );
  if (state.cleanup_required && state.network_event === "switch_failed") return line("vpnTrayTrafficBlocked");
  const event = networkEventText(state.network_event);
  if (event !== null) return { text: event, warning: false };
  if (state.active && state.split_tunnel_fallback) return line("stFallbackTitle", true);
  if (state.active && state.split_tunnel_active)
    return { text: splitTunnelSummary(gameName, state.split_tunnel_mode), warning: false };
  return line(state.active ? "vpnTrayProtected" : "vpnTrayNotProtected");
}

export interface ChooserContent {
  title: string;
  subtitle: string;
  ping: string;
  colour: PingColour;
}

// `shown`: the automatic group while automatic choice is on, else the pick.
export function chooserContent(automatic: boolean, shown: Located | null, hidden: boolean): ChooserContent {
  const ping = shown?.group.rtt_ping ?? null;
  const pingPart = { ping: pingText(ping, hidden, textOf("vpnTrayUnknown")), colour: pingColour(ping, hidden) };
  if (automatic) return { title: textOf("vpnTrayAutomatic"), subtitle: textOf("vpnTrayBestLatency"), ...pingPart };
  return {
    title: shown ? shown.group.city : textOf("vpnTraySelectServer"),
    subtitle: shown ? shown.entry.name : textOf("vpnTrayChooseLocation"),
    ...pingPart,
  };
}

// --- Download-rate bars -----------------------------------------------------------------------

export const barCount = 24;
export const barTickMs = 1000;
// The lowest bar, as a share of the full height.
export const minBarShare = 2 / 28;

export interface Bars {
  values: number[];
  // The received-bytes counter at the previous tick, or null before the first.
  previous: number | null;
}

export const emptyBars = (): Bars => ({ values: new Array<number>(barCount).fill(0), previous: null });

// One tick: `rx` is the latest received-bytes counter (null without a reading); `seconds` the
// time since the previous tick.
export function tickBars(bars: Bars, rx: number | null, seconds = barTickMs / 1000): Bars {
  if (rx === null) return bars;
  if (bars.previous === null) return { values: bars.values, previous: rx };
  if (rx < bars.previous) return { values: new Array<number>(barCount).fill(0), previous: rx };
  const rate = (rx - bars.previous) / Math.max(seconds, 0.001);
  return { values: [...bars.values.slice(1), rate], previous: rx };
}

// The bars as a store that the strip reads, so that a tick renders the bars alone.
export class BarsStore {
  private bars = emptyBars();
  private readonly listeners = new Set<() => void>();
  readonly snapshot = (): Bars => this.bars;
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  tick(rx: number | null, seconds?: number): void {
    this.set(tickBars(this.bars, rx, seconds));
  }
  reset(): void {
    this.set(emptyBars());
  }
  private set(next: Bars): void {
    if (next === this.bars) return;
    this.bars = next;
    for (const listener of [...this.listeners]) listener();
  }
}

// Each bar's height as a share of the full height.
export function barShares(values: readonly number[], hidden: boolean): number[] {
  if (hidden) return values.map(() => minBarShare);
  const top = Math.max(1, ...values);
  return values.map((v) => Math.max(minBarShare, v / top));
}
