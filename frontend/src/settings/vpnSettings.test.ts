import { beforeAll, describe, expect, test } from "vitest";
import { defaultOptions } from "../contract/options";
import { activate } from "../shell/i18n/catalogue";
import type { SplitTunnelOptions } from "../vpn/splitTunnel";
import { activeModeCard, editorShown, selectedModeCard } from "../vpn/SplitTunnelSettings";
import { idleVpnState, type VpnState } from "../vpn/state";
import { localNetworkAccessText, shownChoice } from "./VpnSettingsPage";

beforeAll(() => activate("en"));

const game = "C:\\Games\\Quake III Arena\\quake3.exe";
const base = (): SplitTunnelOptions => {
  const d = defaultOptions();
  return {
    splitTunnelEnabled: d.splitTunnelEnabled,
    splitTunnelMode: d.splitTunnelMode,
    splitTunnelDnsMode: d.splitTunnelDnsMode,
    splitTunnelApps: d.splitTunnelApps,
    splitTunnelRoutes: d.splitTunnelRoutes,
    selectedGamePreset: d.selectedGamePreset,
    gameModeGameName: d.gameModeGameName,
  };
};
const preset = (over: Partial<SplitTunnelOptions> = {}): SplitTunnelOptions => ({
  ...base(),
  splitTunnelEnabled: true,
  splitTunnelMode: "Include",
  splitTunnelApps: [{ name: "quake3", full_path: game, active: true }],
  splitTunnelRoutes: [{ route_type: "Hostname", name: "ip.example.invalid", active: true, system: true }],
  selectedGamePreset: game,
  ...over,
});

describe("mode cards and the editor", () => {
  const cases: [string, SplitTunnelOptions, "Off" | "Exclude" | "Include" | null, boolean, boolean][] = [
    // name, options, selected card, editor shown, editor shown with Advanced mode
    ["off", base(), "Off", false, false],
    ["exclude", { ...base(), splitTunnelEnabled: true }, "Exclude", true, true],
    ["a Game Mode preset", preset(), null, false, true],
    [
      "a preset with an inactive user route",
      preset({ splitTunnelRoutes: [{ route_type: "Hostname", name: "x.example", active: false, system: false }] }),
      null,
      false,
      true,
    ],
    [
      "a preset edited by hand: an active route",
      preset({ splitTunnelRoutes: [{ route_type: "Hostname", name: "x.example", active: true, system: false }] }),
      "Include",
      true,
      true,
    ],
    [
      "a preset whose game is switched off",
      preset({ splitTunnelApps: [{ name: "quake3", full_path: game, active: false }] }),
      "Include",
      true,
      true,
    ],
    ["a preset of another game", preset({ selectedGamePreset: "C:\\Games\\other.exe" }), "Include", true, true],
    ["Include without a preset", preset({ selectedGamePreset: null }), "Include", true, true],
    [
      "a preset on a share",
      preset({
        splitTunnelApps: [{ name: "q", full_path: "\\\\nas\\q.exe", active: true }],
        selectedGamePreset: "\\\\nas\\q.exe",
      }),
      null,
      true,
      true,
    ],
  ];
  test.each(cases)("%s", (_name, o, card, shown, shownAdvanced) => {
    expect(selectedModeCard(o)).toBe(card);
    expect(editorShown(o, false)).toBe(shown);
    expect(editorShown(o, true)).toBe(shownAdvanced);
  });

  test("the Active badge follows the tunnel while connected, the options otherwise", () => {
    const exclude = { ...base(), splitTunnelEnabled: true };
    expect(activeModeCard(exclude, null)).toBe("Exclude");
    expect(activeModeCard(exclude, { ...idleVpnState, active: true })).toBe("Off");
    expect(
      activeModeCard(base(), {
        ...idleVpnState,
        active: true,
        split_tunnel_active: true,
        split_tunnel_mode: "Include",
      }),
    ).toBe("Include");
  });
});

describe("advanced section", () => {
  const state = (over: Partial<VpnState>): VpnState => ({ ...idleVpnState, ...over });
  const lna: [VpnState | null, boolean, string][] = [
    [
      state({ cleanup_required: true, applied_local_network_access: true }),
      false,
      "Local network access remains allowed until the VPN connection is removed.",
    ],
    [
      state({ cleanup_required: true, applied_local_network_access: false }),
      true,
      "Local network access remains blocked until the VPN connection is removed.",
    ],
    [
      state({ cleanup_required: true }),
      true,
      "Remove the VPN connection before applying local network access changes.",
    ],
    [
      state({ active: true, applied_local_network_access: true }),
      false,
      "The current connection allows local network access.",
    ],
    [
      state({ active: true, applied_local_network_access: false }),
      true,
      "The current connection blocks local network access.",
    ],
    [
      state({ active: true, applied_local_network_access: true }),
      true,
      "Allow access to devices on your local network while connected to VPN",
    ],
    [null, true, "Allow access to devices on your local network while connected to VPN"],
  ];
  test.each(lna)("local network access line of %o with the option %s", (s, option, want) =>
    expect(localNetworkAccessText(s, option)).toBe(want),
  );

  test("stored values outside a menu show as its fallback entry", () => {
    const ports = [443, 51820, 65142, 53, 123, 4500].map((value) => ({ value, label: String(value) }));
    expect(shownChoice(ports, 8080, 4500, 5).value).toBe(4500);
    expect(shownChoice(ports, 123, 4500, 5).value).toBe(123);
    // 4500 itself is the sixth entry: shown as 4500 either way.
    expect(shownChoice(ports, 4500, 4500, 5).value).toBe(4500);
    const keepAlive = [25, 15, 0].map((value) => ({ value, label: `${value}s` }));
    expect(shownChoice(keepAlive, 40, 0).label).toBe("0s");
  });
});
