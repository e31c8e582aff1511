import { beforeAll, describe, expect, test } from "vitest";
import { defaultOptions } from "../contract/options";
import { activate } from "../shell/i18n/catalogue";
import { GameModeRequests } from "./gameMode";
import type { SplitTunnelConfig, SplitTunnelOptions } from "./splitTunnel";

beforeAll(() => activate("en"));

const systemRoute = { route_type: "Hostname" as const, name: "ip.example.invalid", active: true, system: true };
const userRoute = { route_type: "Hostname" as const, name: "example.org", active: true, system: false };
const quake = { name: "Quake III", full_path: "C:\\Games\\Quake3\\quake3.exe", icon: "data:image/png;base64,AA==" };
const other = { name: "tool", full_path: "C:\\Tools\\tool.exe", active: true };

function harness(over: Partial<SplitTunnelOptions> = {}) {
  const d = defaultOptions();
  const o: SplitTunnelOptions = {
    splitTunnelEnabled: true,
    splitTunnelMode: "Exclude",
    splitTunnelDnsMode: "FollowAppRules",
    splitTunnelApps: [other],
    splitTunnelRoutes: [systemRoute, userRoute],
    selectedGamePreset: d.selectedGamePreset,
    gameModeGameName: null,
    ...over,
  };
  const start = structuredClone(o);
  const events: string[] = [];
  const configs: SplitTunnelConfig[] = [];
  let answer: { resolve(id: number): void; reject(e: unknown): void } | null = null;
  const requests = new GameModeRequests({
    options: () => o,
    write: (key, value) => {
      o[key] = value;
    },
    update: (config) => {
      configs.push(config);
      return new Promise((resolve, reject) => (answer = { resolve, reject }));
    },
    closeDialog: () => events.push("closed"),
    notifyError: (t) => events.push(`error: ${t}`),
    notifySuccess: (t) => events.push(`success: ${t}`),
    log: () => {},
    changed: () => {},
  });
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { o, start, events, configs, requests, answer: () => answer!, flush };
}

describe("activating Game Mode", () => {
  test("writes the preset, sends only the game and the system routes, and reports the matching answer", async () => {
    const h = harness();
    h.requests.activate(quake);
    expect(h.o).toMatchObject({
      splitTunnelEnabled: true,
      splitTunnelMode: "Include",
      gameModeGameName: "Quake III",
      selectedGamePreset: quake.full_path,
      splitTunnelRoutes: [systemRoute],
    });
    expect(h.configs).toEqual([
      {
        settings: { active: true, mode: "Include", dns_mode: "FollowAppRules" },
        apps: [{ name: "Quake III", full_path: quake.full_path, active: true, icon: quake.icon }],
        network_routes: [systemRoute],
      },
    ]);
    expect(h.events).toEqual(["closed"]);
    h.requests.activate(quake); // ignored while in flight
    expect(h.configs).toHaveLength(1);
    h.answer().resolve(7);
    await h.flush();
    expect(h.requests.settle(6, true)).toBe(false);
    expect(h.requests.inFlight).toBe("activate");
    expect(h.requests.settle(7, true)).toBe(true);
    expect(h.requests.inFlight).toBeNull();
    expect(h.events).toEqual(["closed", "success: Game Mode activated"]);
  });

  test("an answer that comes before the request id is still matched", async () => {
    const h = harness();
    h.requests.activate(quake);
    expect(h.requests.settle(3, false)).toBe(false);
    expect(h.requests.settle(4, true)).toBe(false);
    h.answer().resolve(4);
    await h.flush();
    expect(h.requests.inFlight).toBeNull();
    expect(h.events).toEqual(["closed", "success: Game Mode activated"]);
  });

  test("an error answer ends the request without a success", async () => {
    const h = harness();
    h.requests.activate(quake);
    h.answer().resolve(2);
    await h.flush();
    expect(h.requests.settle(2, false)).toBe(true);
    expect(h.events).toEqual(["closed"]);
    expect(h.o.gameModeGameName).toBe("Quake III");
  });

  test("a failed update call restores the six captured options", async () => {
    const h = harness({ selectedGamePreset: "C:\\Old\\old.exe", gameModeGameName: "Old" });
    h.requests.activate(quake);
    h.answer().reject(new Error("service down"));
    await h.flush();
    expect(h.o).toEqual(h.start);
    expect(h.events).toEqual(["closed", "error: Failed to activate Game Mode"]);
    expect(h.requests.inFlight).toBeNull();
  });

  test("a refused game changes nothing and names the reason", () => {
    const h = harness();
    h.requests.activate({ name: "Net game", full_path: "\\\\server\\share\\game.exe" });
    expect(h.o).toEqual(h.start);
    expect(h.configs).toEqual([]);
    expect(h.events).toHaveLength(1);
    expect(h.events[0]).toMatch(/^error: /);
    expect(h.requests.inFlight).toBeNull();
  });
});

describe("turning Game Mode off", () => {
  const on: Partial<SplitTunnelOptions> = {
    splitTunnelMode: "Include",
    splitTunnelApps: [{ name: "Quake III", full_path: quake.full_path, active: true }],
    splitTunnelRoutes: [systemRoute],
    selectedGamePreset: quake.full_path,
    gameModeGameName: "Quake III",
  };

  test("writes its options and sends the current apps and routes switched off", () => {
    const h = harness(on);
    h.requests.deactivate(true);
    expect(h.o).toMatchObject({ splitTunnelEnabled: false, selectedGamePreset: null, gameModeGameName: null });
    expect(h.configs).toEqual([
      {
        settings: { active: false, mode: "Include", dns_mode: "FollowAppRules" },
        apps: on.splitTunnelApps,
        network_routes: [systemRoute],
      },
    ]);
    expect(h.events).toEqual(["closed"]);
  });

  test("a failed update call writes Game Mode back", async () => {
    const h = harness(on);
    h.requests.deactivate(true);
    h.answer().reject(new Error("nope"));
    await h.flush();
    expect(h.o).toEqual(h.start);
    expect(h.events).toEqual(["closed", "error: Failed to turn off Game Mode"]);
  });

  test("is only offered while Game Mode is on", () => {
    const h = harness(on);
    h.requests.deactivate(false);
    expect(h.configs).toEqual([]);
    expect(h.o).toEqual(h.start);
  });
});
