import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import { vpnMessageEffects } from "./messages";
import { applyIpUpdated } from "./pollers";
import {
  dismissibleNetworkEvent,
  formatSize,
  masked,
  networkEventText,
  pingColour,
  pingText,
  splitTunnelCounts,
  splitTunnelSummary,
  statusLabel,
  idleVpnState,
  type VpnState,
} from "./state";

beforeAll(() => activate("en"));
import { addReading, barHeights, emptyTraffic, maxSamples, peerCounters } from "./traffic";

describe("VPN status texts", () => {
  const cases: [Partial<VpnState>, string][] = [
    [{ cleanup_required: true, changing: true, network_event: "switch_failed" }, "Cleaning up..."],
    [{ cleanup_required: true, network_event: "switch_failed" }, "Switch failed"],
    [{ cleanup_required: true, active: true }, "Cleanup required"],
    [{ changing: true, switching: true, active: true }, "Switching..."],
    [{ changing: true, active: true }, "Disconnecting..."],
    [{ changing: true }, "Connecting..."],
    [{ active: true, network_event: "network_changed" }, "Connected"],
    [{}, "Disconnected"],
  ];
  test.each(cases)("status label of %o is %s", (over, label) => {
    expect(statusLabel({ ...idleVpnState, ...over })).toBe(label);
  });

  test("network events: known codes have their text, others are shown unchanged, none shows nothing", () => {
    expect(networkEventText("switch_failed")).toBe("Server switch failed. Traffic stays blocked until you disconnect.");
    expect(networkEventText("handshake_recovering")).toBe("Connection stalled. Reconnecting…");
    expect(networkEventText("route_lost")).toBe("route_lost");
    expect(networkEventText(null)).toBeNull();
  });

  test("split-tunnel summary and counts", () => {
    expect(splitTunnelSummary("Black Desert", "Include")).toBe("Game Mode: Black Desert");
    expect(splitTunnelSummary(null, "Exclude")).toBe("Split Tunneling: Exclude Mode");
    expect(splitTunnelSummary(null, null)).toBe("Split Tunneling");
    expect(splitTunnelCounts({ split_tunnel_app_count: 1, split_tunnel_route_count: 3 })).toMatch(/^1 app · 3 routes$/);
  });
});

describe("VPN masking and pings", () => {
  const maskCases: [string | null, boolean, string, string][] = [
    ["203.0.113.7", false, "•••", "203.0.113.7"],
    ["203.0.113.7", true, "•••", "•••"],
    ["203.0.113.7", true, "••••••••", "••••••••"],
    [null, true, "•••", ""],
    ["", true, "•••", ""],
  ];
  test.each(maskCases)("masked(%s, hidden %s, %s) is %s", (value, hidden, mark, shown) => {
    expect(masked(value, hidden, mark)).toBe(shown);
  });

  const pingCases: [number | string | null, boolean, string, string][] = [
    [12, false, "12ms", "success"],
    ["12", false, "12ms", "success"],
    [50, false, "50ms", "warning"],
    [100, false, "100ms", "warning"],
    [101, false, "101ms", "danger"],
    ["n/a", false, "n/a", "neutral"],
    [null, false, "—", "neutral"],
    [null, true, "•••", "neutral"],
    [12, true, "•••", "neutral"],
  ];
  test.each(pingCases)("ping %s (hidden %s) reads %s in %s", (ping, hidden, text, colour) => {
    expect(pingText(ping, hidden, "—")).toBe(text);
    expect(pingColour(ping, hidden)).toBe(colour);
  });

  test.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 ** 2 * 3.25, "3.3 MB"],
    [1024 ** 3 * 2, "2.0 GB"],
  ])("size %d is %s", (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe("VPN messages", () => {
  test.each([
    ["create_success", ["reset"]],
    ["handshake_established", ["reset"]],
    ["switch_success", ["reset"]],
    ["create_duplicate", ["warn"]],
    ["switch_without_interface", ["resync"]],
    ["handshake_timeout", ["reset", "resync", "handshakeError"]],
    ["handshake_stalled", ["reset", "resync", "handshakeError"]],
    ["handshake_recovering", ["reset", "resync"]],
    ["remove_success", ["reset", "removeSuccess"]],
    ["remove_not_found", ["reset", "removeSuccess"]],
    ["cleanup_required", ["reset", "resync"]],
    ["critical_error", ["resync", "criticalError"]],
    ["suspended_teardown", ["resync", "suspendedTeardown"]],
    ["network_changed", ["resync", "networkChanged"]],
    ["toString", []],
    ["something_new", []],
    [42, []],
  ])("vpn_message %s has the effects %j", (code, effects) => expect(vpnMessageEffects(code)).toEqual(effects));

  test("vpn_ip_updated applies to a state only, by the address kind", () => {
    expect(applyIpUpdated(null, ["198.51.100.7", false])).toBeNull();
    expect(applyIpUpdated(idleVpnState, ["198.51.100.7", false])?.private_ip).toBe("198.51.100.7");
    expect(applyIpUpdated(idleVpnState, ["10.64.0.2", true])).toMatchObject({
      public_ip: "10.64.0.2",
      private_ip: null,
    });
    expect(applyIpUpdated(idleVpnState, "198.51.100.7")).toBeNull();
  });
});

describe("traffic sampler", () => {
  const data = (rx: number, tx: number) => ({
    peers: { first: { rx_bytes: rx, tx_bytes: tx }, second: { rx_bytes: 1, tx_bytes: 1 } },
    preshared_key: null,
  });

  test("rates come from the first peer's counters over the time elapsed; a decrease clears the samples", () => {
    let t = emptyTraffic;
    const read = (rx: number, tx: number, at: number) => {
      const c = peerCounters(data(rx, tx))!;
      t = addReading(t, c.rx, c.tx, at);
    };
    read(1000, 500, 0);
    expect(t.samples).toEqual([]);
    expect(t.totals).toEqual({ rx: 1000, tx: 500 });
    read(3000, 1500, 2000);
    expect(t.samples).toEqual([{ atMs: 2000, download: 1000, upload: 500 }]);
    read(3000, 1500, 2000);
    expect(t.samples).toHaveLength(1);
    read(100, 2000, 3000);
    expect(t.samples).toEqual([]);
    expect(t.totals).toEqual({ rx: 100, tx: 2000 });
    read(1124, 2000, 4000);
    expect(t.samples).toEqual([{ atMs: 4000, download: 1024, upload: 0 }]);
  });

  test("48 samples are kept, and the bars fill the newest slots scaled to the largest rate", () => {
    let t = emptyTraffic;
    for (let i = 0; i <= 60; i++) t = addReading(t, i * i * 1000, 0, i * 1000);
    expect(t.samples).toHaveLength(maxSamples);
    expect(t.samples[0]!.atMs).toBe(13000);
    const few = addReading(addReading(addReading(emptyTraffic, 0, 0, 0), 100, 0, 1000), 100, 0, 2000);
    const bars = barHeights(few.samples, true);
    expect(bars).toHaveLength(48);
    expect(bars.slice(0, 46).every((b) => b === 2)).toBe(true);
    expect(bars.slice(46)).toEqual([100, 2]);
    expect(barHeights(few.samples, false).every((b) => b === 2)).toBe(true);
  });

  test("a payload without peers gives no counters", () => {
    expect(peerCounters({ peers: {} })).toBeNull();
    expect(peerCounters(null)).toBeNull();
    expect(peerCounters({ peers: { a: { rx_bytes: "1", tx_bytes: 2 } } })).toBeNull();
  });
});

describe("dismissible network events", () => {
  test.each([
    ["network_changed", true],
    ["suspended_teardown", true],
    ["route_lost", true],
    ["handshake_recovering", false],
    ["switch_failed", false],
    [null, false],
    ["", false],
  ] as const)("%s: %s", (code, dismissible) => {
    expect(dismissibleNetworkEvent(code)).toBe(dismissible);
  });
});
