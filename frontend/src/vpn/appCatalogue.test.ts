import { beforeAll, describe, expect, test, vi } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import {
  AppCatalogue,
  browseFailureText,
  catalogueApps,
  countsText,
  filterLocally,
  maxCachedSearches,
  resultsLimited,
  SearchRunner,
  searchWaitMs,
  type CatalogueApp,
} from "./appCatalogue";
import type { Schedule } from "./splitTunnelApply";

beforeAll(() => activate("en"));

const app = (name: string, category: string | null = null, full_path = `C:\\Apps\\${name}.exe`): CatalogueApp => ({
  name,
  full_path,
  icon: null,
  category,
  install_date: null,
});

describe("catalogue entries", () => {
  test("names and paths are trimmed, `path` stands in for `full_path`, entries without either are dropped", () => {
    expect(
      catalogueApps([
        { name: " Steam ", full_path: " C:\\Steam\\steam.exe ", icon: "data:s", category: "game", install_date: 5 },
        { name: "Old", path: "C:\\old.exe" },
        { name: "", full_path: "C:\\x.exe" },
        { name: "No path" },
        null,
      ]),
    ).toEqual([
      { name: "Steam", full_path: "C:\\Steam\\steam.exe", icon: "data:s", category: "game", install_date: 5 },
      { name: "Old", full_path: "C:\\old.exe", icon: null, category: null, install_date: null },
    ]);
    expect(catalogueApps({ apps: [] })).toEqual([]);
  });
});

describe("picker caches", () => {
  test("one shared default-list request; a cached search makes no call; categories are sorted", async () => {
    const invoke = vi.fn(async (cmd: string) => (cmd === "get_default_apps" ? [app("A")] : [app("Steam", "game")]));
    const catalogue = new AppCatalogue(invoke);
    const [a, b] = await Promise.all([catalogue.loadDefault(), catalogue.loadDefault()]);
    expect(a).toBe(b);
    await catalogue.loadDefault();
    expect(invoke.mock.calls.filter((c) => c[0] === "get_default_apps")).toEqual([["get_default_apps", { limit: 40 }]]);

    await catalogue.search(" steam ", ["user_installed", "game"]);
    await catalogue.search("steam", ["game", "user_installed"]);
    await catalogue.search("steam", []);
    expect(invoke.mock.calls.filter((c) => c[0] === "search_installed_apps")).toEqual([
      ["search_installed_apps", { query: "steam", limit: 50, categories: ["game", "user_installed"] }],
      ["search_installed_apps", { query: "steam", limit: 50, categories: null }],
    ]);
  });

  test("the search cache keeps the newest 100 keys", async () => {
    const invoke = vi.fn(async () => []);
    const catalogue = new AppCatalogue(invoke);
    for (let i = 0; i <= maxCachedSearches; i++) await catalogue.search(`q${i}`, []);
    expect(catalogue.cachedSearches).toBe(maxCachedSearches);
    await catalogue.search(`q${maxCachedSearches}`, []);
    expect(invoke).toHaveBeenCalledTimes(maxCachedSearches + 1);
    await catalogue.search("q0", []);
    expect(invoke).toHaveBeenCalledTimes(maxCachedSearches + 2);
  });

  test("Retry clears the caches, rescans, then fetches the default list again", async () => {
    const invoke = vi.fn(async (_cmd: string, _args?: unknown) => [app("A")]);
    const catalogue = new AppCatalogue(invoke);
    await catalogue.loadDefault();
    await catalogue.search("a", []);
    invoke.mockClear();
    const reports = ["get_installed_apps_cache_stats", "get_installed_apps_scan_diagnostics", "log_message"];
    const listing = () => invoke.mock.calls.map((c) => c[0]).filter((c) => !reports.includes(c));
    expect(await catalogue.reset()).toEqual([app("A")]);
    expect(listing()).toEqual(["refresh_installed_apps_cache", "get_default_apps"]);
    await catalogue.search("a", []);
    expect(listing()).toHaveLength(3);
    await vi.waitFor(() => expect(invoke.mock.calls.map((c) => c[0])).toContain("log_message"));
  });

  test("an empty or failed default list and a retry log the catalogue's caches and last scan", async () => {
    const stats = {
      memory_cache_count: 12,
      disk_cache_count: null,
      cache_age_secs: null,
      is_disk_cache_valid: false,
      cache_ttl_secs: 86400,
    };
    const scan = {
      providers: [
        { provider: "registry", status: "ok", records_accepted: 12, errors: [], permission_errors: [] },
        {
          provider: "steam",
          status: "partial",
          records_accepted: 0,
          errors: ["read_dir(D:\\Steam): gone"],
          permission_errors: ["D:\\x"],
        },
      ],
      cache_state: "fresh_scan",
    };
    const cases: {
      name: string;
      answers: Record<string, () => unknown>;
      run: (c: AppCatalogue) => Promise<unknown>;
      want: string;
    }[] = [
      {
        name: "empty list",
        answers: { get_default_apps: () => [] },
        run: (c) => c.loadDefault(),
        want:
          "app picker: no apps listed; installed-apps cache: memory=12 disk=none age_secs=none valid=false; last scan: " +
          "cache_state=fresh_scan registry(ok) accepted=12 errors=0 denied=0, steam(partial) accepted=0 errors=1 denied=1",
      },
      {
        name: "failed list, nothing scanned yet, statistics failing",
        answers: {
          get_default_apps: () => Promise.reject("catalogue broke"),
          get_installed_apps_cache_stats: () => Promise.reject("busy"),
          get_installed_apps_scan_diagnostics: () => null,
        },
        run: (c) => c.loadDefault().catch(() => []),
        want: "app picker: listing failed: catalogue broke; installed-apps cache: unavailable (busy); last scan: none recorded",
      },
      {
        name: "retry",
        answers: { get_default_apps: () => [app("A")] },
        run: (c) => c.reset(),
        want:
          "app picker: rescanned on retry; installed-apps cache: memory=12 disk=none age_secs=none valid=false; last scan: " +
          "cache_state=fresh_scan registry(ok) accepted=12 errors=0 denied=0, steam(partial) accepted=0 errors=1 denied=1",
      },
    ];
    for (const c of cases) {
      const logged: string[] = [];
      const answers: Record<string, (args?: Record<string, unknown>) => unknown> = {
        get_installed_apps_cache_stats: () => stats,
        get_installed_apps_scan_diagnostics: () => scan,
        refresh_installed_apps_cache: () => [],
        log_message: (args) => void logged.push(String(args?.message)),
        ...c.answers,
      };
      const catalogue = new AppCatalogue(async (cmd, args) => answers[cmd]!(args));
      await c.run(catalogue);
      await vi.waitFor(() => expect(logged, c.name).toEqual([c.want]));
    }
  });

  test("Load All Apps answers the list, then the list with icons", async () => {
    const withIcons = vi.fn();
    const invoke = vi.fn(async (cmd: string) =>
      cmd === "extract_all_icons" ? [{ ...app("A"), icon: "data:a" }] : [app("A"), app("B")],
    );
    const all = await new AppCatalogue(invoke).loadAll(withIcons);
    expect(all.map((a) => a.name)).toEqual(["A", "B"]);
    await vi.waitFor(() => expect(withIcons).toHaveBeenCalledWith([{ ...app("A"), icon: "data:a" }]));
  });
});

describe("debounced search", () => {
  function clock() {
    let timers: { run: () => void; at: number }[] = [];
    let now = 0;
    const schedule: Schedule = (ms, run) => {
      const t = { run, at: now + ms };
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
    return { schedule, advance };
  }

  test("runs 150 ms after the last change, and only the newest answer arrives", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const invoke = vi.fn(() => new Promise((r) => answers.push(r)));
    const outcome = vi.fn();
    const c = clock();
    const runner = new SearchRunner(new AppCatalogue(invoke), c.schedule, outcome, () => {});
    runner.request("s", []);
    c.advance(searchWaitMs - 1);
    runner.request("st", []);
    c.advance(searchWaitMs - 1);
    expect(invoke).not.toHaveBeenCalled();
    c.advance(1);
    expect(invoke).toHaveBeenCalledTimes(1);
    runner.request("steam", []);
    c.advance(searchWaitMs);
    // The older answer settles first, so it has been dropped by the time the newer one arrives.
    answers[0]!([app("Stale")]);
    answers[1]!([app("Steam")]);
    await vi.waitFor(() => expect(outcome).toHaveBeenCalled());
    expect(outcome).toHaveBeenCalledWith({ apps: [app("Steam")], error: null });
    expect(outcome).toHaveBeenCalledTimes(1);
  });

  test("a failed search shows its text and no rows", async () => {
    const outcome = vi.fn();
    const c = clock();
    const runner = new SearchRunner(
      new AppCatalogue(async () => {
        throw new Error("catalogue locked");
      }),
      c.schedule,
      outcome,
      () => {},
    );
    runner.request("x", ["game"]);
    c.advance(searchWaitMs);
    await vi.waitFor(() => expect(outcome).toHaveBeenCalledWith({ apps: [], error: "catalogue locked" }));
  });
});

describe("picker texts and local filtering", () => {
  test("after loading all, filters and the query apply here; a missing category counts as none", () => {
    const apps = [
      app("Steam", "game", "C:\\Steam\\steam.exe"),
      app("Notes", "user_installed"),
      app("Tool"),
      app("Quake", "game", "D:\\Steam\\q3.exe"),
    ];
    expect(filterLocally(apps, "", ["game"]).map((a) => a.name)).toEqual(["Steam", "Quake"]);
    expect(filterLocally(apps, " STEAM", []).map((a) => a.name)).toEqual(["Steam", "Quake"]);
    expect(filterLocally(apps, "", ["game", "user_installed"]).map((a) => a.name)).toEqual(["Steam", "Notes", "Quake"]);
    expect(filterLocally(apps, "", []).length).toBe(4);
  });

  test("counts lines and the limited badge", () => {
    expect(countsText(1, true, false)).toBe("Found 1 app");
    expect(countsText(2000, false, true)).toBe("Showing all 2,000 apps");
    expect(countsText(40, false, false)).toBe("Showing 40 apps");
    expect(resultsLimited(40, false)).toBe(true);
    expect(resultsLimited(39, false)).toBe(false);
    expect(resultsLimited(2000, true)).toBe(false);
  });

  test("browse failures", () => {
    expect(browseFailureText(new Error("split_tunnel_local_drive_required"))).toBe(
      "Choose an executable on a local drive.",
    );
    expect(browseFailureText("vexa_service")).toBe("Cannot add VEXA service to split tunnel (automatically managed)");
    expect(browseFailureText("File does not exist")).toBe("Failed to add application");
  });
});
