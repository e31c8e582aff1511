import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { barCount, barShares, chooserContent, emptyBars, minBarShare, secondLine, tickBars } from "./tray";
import { idleVpnState, type VpnState } from "./state";

beforeAll(() => activate("en"));

const fallback = { context: { message_id: "ERROR_SPLIT_TUNNEL_GENERIC" }, occurred_at_ms: 1 };
const connected: VpnState = { ...idleVpnState, active: true };

describe("status second line", () => {
  const cases: [string, VpnState | null, string | null, string, boolean?][] = [
    ["no state", null, null, "Not protected"],
    [
      "switching wins over everything",
      { ...connected, changing: true, switching: true, network_event: "network_changed" },
      null,
      "Changing server",
    ],
    ["disconnecting", { ...connected, changing: true }, null, "Closing tunnel"],
    ["connecting", { ...idleVpnState, changing: true }, null, "Establishing tunnel"],
    [
      "a failed switch blocks traffic",
      { ...idleVpnState, cleanup_required: true, network_event: "switch_failed" },
      null,
      "Traffic blocked",
    ],
    [
      "a network event",
      { ...connected, network_event: "handshake_recovering", split_tunnel_fallback: fallback },
      null,
      "Connection stalled. Reconnecting…",
    ],
    [
      "fallback while connected, in the warning colour",
      { ...connected, split_tunnel_active: true, split_tunnel_fallback: fallback },
      null,
      "All traffic is using the VPN",
      true,
    ],
    [
      "fallback while disconnected is not shown",
      { ...idleVpnState, split_tunnel_fallback: fallback },
      null,
      "Not protected",
    ],
    [
      "Game Mode applied",
      { ...connected, split_tunnel_active: true, split_tunnel_mode: "Include" },
      "Quake III",
      "Game Mode: Quake III",
    ],
    [
      "split tunnelling by mode",
      { ...connected, split_tunnel_active: true, split_tunnel_mode: "Exclude" },
      null,
      "Split Tunneling: Exclude Mode",
    ],
    ["connected", connected, null, "Protected"],
    ["disconnected", idleVpnState, null, "Not protected"],
  ];
  test.each(cases)("%s", (_name, state, game, text, warning = false) => {
    const line = secondLine(state, game);
    expect(line.text).toBe(text);
    expect(line.warning).toBe(warning);
  });
});

describe("choose-server button", () => {
  const group = (over: Partial<ServerGroup>): ServerGroup =>
    ({ id: 21, city: "Frankfurt", nodes: [], rtt_ping: 11, ...over }) as ServerGroup;
  const at = (g: ServerGroup) => ({
    group: g,
    entry: { id: 2, name: "Germany", groups: [g] } as unknown as ServerEntry,
  });
  const cases: [string, boolean, ReturnType<typeof at> | null, boolean, [string, string, string, string]][] = [
    [
      "automatic shows the automatic group's ping",
      true,
      at(group({})),
      false,
      ["Automatic", "Best latency", "11ms", "success"],
    ],
    ["automatic without a group", true, null, false, ["Automatic", "Best latency", "Unknown", "neutral"]],
    ["a pick", false, at(group({ rtt_ping: 75 })), false, ["Frankfurt", "Germany", "75ms", "warning"]],
    [
      "a pick without ping",
      false,
      at(group({ rtt_ping: null })),
      false,
      ["Frankfurt", "Germany", "Unknown", "neutral"],
    ],
    ["no pick", false, null, false, ["Select server", "Choose a location", "Unknown", "neutral"]],
    ["hidden masks the ping", false, at(group({})), true, ["Frankfurt", "Germany", "•••", "neutral"]],
  ];
  test.each(cases)("%s", (_name, automatic, shown, hidden, [title, subtitle, ping, colour]) => {
    expect(chooserContent(automatic, shown, hidden)).toEqual({ title, subtitle, ping, colour });
  });
});

describe("download-rate bars", () => {
  const run = (readings: (number | null)[]) => readings.reduce((b, rx) => tickBars(b, rx), emptyBars());

  test("append the bytes per second and drop the oldest", () => {
    const bars = run([1000, 3000, 3500]);
    expect(bars.values).toHaveLength(barCount);
    expect(bars.values.slice(-2)).toEqual([2000, 500]);
    expect(bars.values.slice(0, -2).every((v) => v === 0)).toBe(true);
    expect(run(Array.from({ length: 30 }, (_, i) => i * 100)).values).toEqual(new Array(barCount).fill(100));
  });

  test("a counter decrease flattens every bar instead of drawing a negative rate", () => {
    const bars = run([1000, 5000, 200]);
    expect(bars.values).toEqual(new Array(barCount).fill(0));
    expect(tickBars(bars, 700).values.at(-1)).toBe(500);
  });

  test("a tick over a longer time gives the rate over that time", () => {
    expect(tickBars(run([1000]), 7000, 3).values.at(-1)).toBe(2000);
  });

  test("a tick without a reading keeps the bars", () => {
    const bars = run([1000, 3000]);
    expect(tickBars(bars, null)).toBe(bars);
  });

  test("heights: over the largest bar, never below 2/28, flat while hidden", () => {
    expect(barShares([0, 500, 1000], false)).toEqual([minBarShare, 0.5, 1]);
    expect(barShares([0, 0, 0], false)).toEqual([minBarShare, minBarShare, minBarShare]);
    // The largest counts as at least 1: tiny rates stay tiny.
    expect(barShares([0.5], false)).toEqual([0.5]);
    expect(barShares([0, 500, 1000], true)).toEqual([minBarShare, minBarShare, minBarShare]);
  });
});
