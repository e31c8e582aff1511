import { beforeAll, describe, expect, test, vi } from "vitest";
import { defaultOptions } from "../contract/options";
import { activate } from "../shell/i18n/catalogue";
import { isLocalDrivePath } from "./splitTunnelErrors";
import {
  addApp,
  addRoute,
  appRefusal,
  configFault,
  configFrom,
  fingerprint,
  isGameModePreset,
  removeApp,
  removeRoute,
  setGamePreset,
  setMode,
  SplitTunnelUpdates,
  toggle,
  toggleAppActive,
  toggleRouteActive,
  type SplitTunnelOptions,
} from "./splitTunnel";
import { validate } from "./routes";
import { applyWaitMs, AutoApply, FallbackRetry, splitTunnelAnswer, type Schedule } from "./splitTunnelApply";

beforeAll(() => activate("en"));

// Options held as a page holds them: every write lands at once.
function store(over: Partial<SplitTunnelOptions> = {}) {
  const d = defaultOptions();
  const o: SplitTunnelOptions = {
    splitTunnelEnabled: d.splitTunnelEnabled,
    splitTunnelMode: d.splitTunnelMode,
    splitTunnelDnsMode: d.splitTunnelDnsMode,
    splitTunnelApps: d.splitTunnelApps,
    splitTunnelRoutes: d.splitTunnelRoutes,
    selectedGamePreset: d.selectedGamePreset,
    gameModeGameName: d.gameModeGameName,
    ...over,
  };
  const writes: string[] = [];
  const write = <K extends keyof SplitTunnelOptions>(key: K, value: SplitTunnelOptions[K]) => {
    o[key] = value;
    writes.push(key);
  };
  return { o, write, writes };
}

const systemRoute = { route_type: "Hostname" as const, name: "ip.example.invalid", active: true, system: true };

describe("configuration check", () => {
  const good = configFrom(store().o);
  const cases: [unknown, string | null][] = [
    [good, null],
    [null, "invalid_split_tunnel_config"],
    [[], "invalid_split_tunnel_config"],
    [{ ...good, settings: "x" }, "invalid_split_tunnel_config.settings"],
    [{ ...good, settings: { ...good.settings, active: "yes" } }, "invalid_split_tunnel_config.settings.active"],
    [{ ...good, settings: { ...good.settings, mode: "exclude" } }, "invalid_split_tunnel_config.settings.mode"],
    [{ ...good, settings: { ...good.settings, dns_mode: "Vpn" } }, "invalid_split_tunnel_config.settings.dns_mode"],
    [{ ...good, apps: {} }, "invalid_split_tunnel_config.apps"],
    [{ ...good, network_routes: null }, "invalid_split_tunnel_config.network_routes"],
    // The first fault wins.
    [{ settings: { active: 1, mode: "x" }, apps: 1 }, "invalid_split_tunnel_config.settings.active"],
  ];
  test.each(cases)("%j → %s", (config, want) => expect(configFault(config)).toBe(want));
});

describe("update calls", () => {
  test("are chained, loading until the last settles, and a success clears the error", async () => {
    const answers: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
    const invoke = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const updates = new SplitTunnelUpdates(invoke);
    const config = configFrom(store().o);
    const first = updates.update(config).catch((e: Error) => e.message);
    const second = updates.update(config);
    await Promise.resolve();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(updates.snapshot()).toEqual({ loading: true, error: null });
    answers[0]!.reject(new Error("service not connected"));
    expect(await first).toBe("service not connected");
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(updates.snapshot()).toEqual({ loading: true, error: "service not connected" });
    answers[1]!.resolve(7);
    expect(await second).toBe(7);
    expect(updates.snapshot()).toEqual({ loading: false, error: null });
  });

  test("a faulty configuration fails with its code and calls nothing", async () => {
    const invoke = vi.fn();
    const updates = new SplitTunnelUpdates(invoke);
    await expect(updates.update({ settings: {} })).rejects.toThrow("invalid_split_tunnel_config.settings.active");
    expect(invoke).not.toHaveBeenCalled();
    expect(updates.snapshot().error).toBe("invalid_split_tunnel_config.settings.active");
  });
});

describe("edits", () => {
  test("toggle and setMode leave Game Mode by hand", () => {
    const s = store({ gameModeGameName: "Quake III", splitTunnelEnabled: true });
    toggle(s.o, s.write);
    expect(s.o).toMatchObject({ splitTunnelEnabled: false, gameModeGameName: null });
    s.o.gameModeGameName = "Quake III";
    setMode("Include", s.write);
    expect(s.o).toMatchObject({ splitTunnelMode: "Include", gameModeGameName: null });
  });

  const paths: [string, boolean][] = [
    ["C:\\Games\\x.exe", true],
    ["d:/games/x.exe", true],
    ["\\\\?\\C:\\x.exe", true],
    ["\\\\?\\C:/x.exe", false],
    ["\\\\server\\share\\x.exe", false],
    ["C:\\dir\\", false],
    ["C:x.exe", false],
    ["x.exe", false],
    ["C:\\a\0b.exe", false],
  ];
  test.each(paths)("%s is a local-drive path: %s", (path, want) => expect(isLocalDrivePath(path)).toBe(want));

  const refusals: [string, string, string | null][] = [
    ["x", "C:\\Games\\x.exe", null],
    ["x", "\\\\server\\share\\x.exe", "localDriveRequired"],
    ["  ", "C:\\Games\\x.exe", "invalid"],
    ["VEXA", "D:\\x\\VEXA_SERVICE.EXE", "managedService"],
    ["VEXA", "D:\\x\\Vexa_Service.exe", "managedService"],
  ];
  test.each(refusals)("app %j at %s is refused with %s", (name, full_path, want) =>
    expect(appRefusal({ name, full_path })).toBe(want),
  );

  test("apps: added trimmed and active, duplicates by path without case, removed and switched by path", () => {
    const s = store();
    expect(addApp(s.o, s.write, { name: " Steam ", full_path: "C:\\Steam\\steam.exe", icon: "data:x" })).toEqual({
      ok: true,
    });
    expect(s.o.splitTunnelApps).toEqual([
      { name: "Steam", full_path: "C:\\Steam\\steam.exe", active: true, icon: "data:x" },
    ]);
    expect(addApp(s.o, s.write, { name: "Steam", full_path: "c:\\steam\\STEAM.exe" })).toEqual({
      ok: false,
      reason: "duplicate",
    });
    toggleAppActive(s.o, s.write, "C:\\STEAM\\steam.exe");
    expect(s.o.splitTunnelApps[0]!.active).toBe(false);
    removeApp(s.o, s.write, "c:\\steam\\steam.exe");
    expect(s.o.splitTunnelApps).toEqual([]);
  });

  test("routes: canonical duplicates refused, system routes never compared, edited or removed", () => {
    const system = { ...systemRoute, route_type: "IpAddress" as const, name: "8.8.8.8" };
    const s = store({ splitTunnelRoutes: [system] });
    const v = validate("8.8.8.8/32");
    if (!v.valid) throw new Error("refused");
    expect(addRoute(s.o, s.write, v)).toEqual({ ok: true });
    expect(s.o.splitTunnelRoutes.at(-1)).toEqual({
      route_type: "IpAddress",
      name: "8.8.8.8",
      active: true,
      system: false,
    });
    expect(addRoute(s.o, s.write, { name: "8.8.8.8", route_type: "IpAddress" })).toEqual({
      ok: false,
      reason: "duplicate",
    });
    expect(addRoute(s.o, s.write, { name: "Game.Example", route_type: "Hostname" })).toEqual({ ok: true });
    expect(addRoute(s.o, s.write, { name: "game.example", route_type: "Hostname" })).toEqual({
      ok: false,
      reason: "duplicate",
    });
    expect(addRoute(s.o, s.write, { name: "   ", route_type: "Hostname" })).toEqual({ ok: false, reason: "invalid" });
    toggleRouteActive(s.o, s.write, "8.8.8.8");
    expect(s.o.splitTunnelRoutes.map((r) => r.active)).toEqual([true, false, true]);
    removeRoute(s.o, s.write, "GAME.EXAMPLE");
    removeRoute(s.o, s.write, "8.8.8.8");
    expect(s.o.splitTunnelRoutes).toEqual([system]);
  });

  test("a Game Mode preset keeps only the game and the system routes", () => {
    const s = store({
      splitTunnelApps: [{ name: "a", full_path: "C:\\a.exe", active: true }],
      splitTunnelRoutes: [systemRoute, { route_type: "Hostname", name: "x.example", active: true, system: false }],
    });
    const game = {
      name: "quake3",
      display_name: "Quake III",
      full_path: "C:\\Games\\Quake III\\quake3.exe",
      icon: "data:q",
    };
    expect(setGamePreset(s.o, s.write, game)).toEqual({ ok: true });
    expect(s.o).toMatchObject({
      gameModeGameName: "Quake III",
      splitTunnelEnabled: true,
      splitTunnelMode: "Include",
      splitTunnelApps: [
        { name: "quake3", full_path: game.full_path, active: true, icon: "data:q", display_name: "Quake III" },
      ],
      splitTunnelRoutes: [systemRoute],
    });
    s.o.selectedGamePreset = game.full_path;
    expect(isGameModePreset(s.o)).toBe(true);
    toggleAppActive(s.o, s.write, game.full_path);
    expect(isGameModePreset(s.o)).toBe(false);
    expect(setGamePreset(s.o, s.write, { ...game, full_path: "\\\\nas\\q.exe" })).toEqual({
      ok: false,
      reason: "localDriveRequired",
    });
  });

  test("the fingerprint ignores system routes and catches every applied field", () => {
    const s = store({ splitTunnelRoutes: [systemRoute] });
    const base = fingerprint(s.o);
    expect(fingerprint({ ...s.o, splitTunnelRoutes: [] })).toBe(base);
    expect(fingerprint({ ...s.o, selectedGamePreset: "C:\\x.exe" })).toBe(base);
    for (const over of [
      { splitTunnelEnabled: true },
      { splitTunnelDnsMode: "FollowAppRules" as const },
      { splitTunnelApps: [{ name: "a", full_path: "C:\\a.exe", active: true }] },
    ])
      expect(fingerprint({ ...s.o, ...over })).not.toBe(base);
  });
});

describe("split-tunnel answers", () => {
  test("an error's back-end text, and no request id for errors of no request", () => {
    expect(splitTunnelAnswer("split_tunnel_updated", { request_id: 4 })).toEqual({
      requestId: 4,
      ok: true,
      text: null,
    });
    expect(
      splitTunnelAnswer("split_tunnel_error", {
        request_id: null,
        message_id: "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT",
      }),
    ).toEqual({
      requestId: null,
      ok: false,
      text: "Split tunnel driver initialization timed out. Please try again.",
    });
  });
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe("fallback retry", () => {
  const setup = () => {
    const calls: ReturnType<typeof deferred<number>>[] = [];
    const deps = {
      update: vi.fn(() => {
        const d = deferred<number>();
        calls.push(d);
        return d.promise;
      }),
      onSuccess: vi.fn(),
      onFailure: vi.fn(),
      log: vi.fn(),
      changed: vi.fn(),
    };
    return { retry: new FallbackRetry(deps), deps, calls };
  };

  test("an answer after the request id ends the retry and is consumed", async () => {
    const { retry, deps, calls } = setup();
    retry.retry();
    retry.retry();
    expect(deps.update).toHaveBeenCalledTimes(1);
    calls[0]!.resolve(5);
    await Promise.resolve();
    expect(retry.settle(4, true)).toBe(false);
    expect(retry.retrying).toBe(true);
    expect(retry.settle(5, true)).toBe(true);
    expect(retry.retrying).toBe(false);
    expect(deps.onSuccess).toHaveBeenCalledTimes(1);
  });

  test("an answer before the request id is kept and applied when the id arrives", async () => {
    const { retry, deps, calls } = setup();
    retry.retry();
    expect(retry.settle(9, false)).toBe(false);
    expect(retry.retrying).toBe(true);
    calls[0]!.resolve(9);
    await vi.waitFor(() => expect(retry.retrying).toBe(false));
    expect(deps.onSuccess).not.toHaveBeenCalled();
  });

  test("a failed update ends the retry, is logged and reported; a vanished fallback ends it too", async () => {
    const { retry, deps, calls } = setup();
    retry.retry();
    calls[0]!.reject(new Error("service not connected"));
    await vi.waitFor(() => expect(deps.onFailure).toHaveBeenCalledTimes(1));
    expect(retry.retrying).toBe(false);
    expect(deps.log).toHaveBeenCalledWith(expect.stringContaining("service not connected"));
    retry.retry();
    retry.fallbackGone();
    expect(retry.retrying).toBe(false);
    calls[1]!.resolve(3);
    await Promise.resolve();
    expect(retry.settle(3, true)).toBe(false);
    expect(deps.onSuccess).not.toHaveBeenCalled();
  });
});

// A clock the test moves by hand.
function fakeClock() {
  let now = 0;
  let timers: { at: number; run: () => void }[] = [];
  const schedule: Schedule = (ms, run) => {
    const t = { at: now + ms, run };
    timers.push(t);
    return () => (timers = timers.filter((x) => x !== t));
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of timers.filter((x) => x.at <= now)) {
      timers = timers.filter((x) => x !== t);
      t.run();
    }
  };
  return { schedule, advance, pending: () => timers.length };
}

describe("automatic apply", () => {
  const setup = () => {
    const clock = fakeClock();
    const calls: ReturnType<typeof deferred<number>>[] = [];
    const deps = {
      update: vi.fn(() => {
        const d = deferred<number>();
        calls.push(d);
        return d.promise;
      }),
      onSuccess: vi.fn(),
      changed: vi.fn(),
      log: vi.fn(),
      schedule: clock.schedule,
    };
    return { apply: new AutoApply(deps), deps, calls, clock };
  };

  test("three edits send one update 800 ms after the last", () => {
    const { apply, deps, clock } = setup();
    apply.observe("a", false);
    for (const fp of ["b", "c", "d"]) {
      apply.observe(fp, false);
      clock.advance(applyWaitMs - 1);
    }
    expect(deps.update).not.toHaveBeenCalled();
    clock.advance(1);
    expect(deps.update).toHaveBeenCalledTimes(1);
    expect(apply.pending).toBe(true);
  });

  test("returning to the applied options cancels the wait; re-renders do not restart it", () => {
    const { apply, deps, clock } = setup();
    apply.observe("a", false);
    apply.observe("b", false);
    clock.advance(500);
    apply.observe("b", false);
    clock.advance(300);
    expect(deps.update).toHaveBeenCalledTimes(1);
    apply.observe("b", true);
    apply.observe("c", false);
    apply.observe("b", false);
    clock.advance(applyWaitMs);
    expect(deps.update).toHaveBeenCalledTimes(1);
  });

  test("leaving the page runs a scheduled apply at once, and nothing when none is scheduled", () => {
    const { apply, deps } = setup();
    apply.observe("a", false);
    apply.flush();
    expect(deps.update).not.toHaveBeenCalled();
    apply.observe("b", false);
    apply.flush();
    expect(deps.update).toHaveBeenCalledTimes(1);
  });

  test("answers before and after the request id; only the latest apply counts", async () => {
    const { apply, deps, calls } = setup();
    apply.observe("a", false);
    apply.observe("b", false);
    apply.apply();
    apply.answer({ requestId: 1, ok: true, text: null });
    calls[0]!.resolve(1);
    await vi.waitFor(() => expect(apply.pending).toBe(false));
    expect(deps.onSuccess).toHaveBeenCalledTimes(1);

    apply.apply();
    apply.apply();
    calls[1]!.resolve(2);
    calls[2]!.resolve(3);
    await Promise.resolve();
    await Promise.resolve();
    apply.answer({ requestId: 2, ok: false, text: "old" });
    expect(apply.pending).toBe(true);
    apply.answer({ requestId: 3, ok: false, text: "Split tunnel configuration failed. Please try again." });
    expect(apply.pending).toBe(false);
    expect(apply.error).toBe("Split tunnel configuration failed. Please try again.");
    expect(deps.onSuccess).toHaveBeenCalledTimes(1);
  });

  const failures: [string, string | null, string][] = [
    ["service not connected", null, "Failed to update VPN settings"],
    [
      "split_tunnel_invalid_route",
      null,
      "A network route can't be used. Remove or replace the route marked Invalid, then try again.",
    ],
    [
      "split_tunnel_invalid_route",
      "Split tunnel driver initialization timed out. Please try again.",
      "Split tunnel driver initialization timed out. Please try again.",
    ],
  ];
  test.each(failures)("a failed call (%s, back-end text %s) shows %s", async (failure, backend, want) => {
    const { apply, calls } = setup();
    apply.observe("a", false);
    apply.apply();
    if (backend) apply.answer({ requestId: 77, ok: false, text: backend });
    calls[0]!.reject(new Error(failure));
    await vi.waitFor(() => expect(apply.pending).toBe(false));
    expect(apply.error).toBe(want);
  });

  test("an error of no request shows at once; a tunnel coming up idle clears it", () => {
    const { apply } = setup();
    apply.observe("a", false);
    apply.answer({
      requestId: null,
      ok: false,
      text: "Failed to apply split tunnel network filter. Please try reconnecting to the VPN.",
    });
    expect(apply.error).toBe("Failed to apply split tunnel network filter. Please try reconnecting to the VPN.");
    apply.connected();
    expect(apply.error).toBeNull();
  });
});
