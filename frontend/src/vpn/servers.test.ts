import { afterEach, describe, expect, test, vi } from "vitest";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import {
  automaticChoice,
  automaticWrite,
  gameModeView,
  keepShownBlocks,
  serverBlocks,
  toggleFavourite,
  withShownPings,
  type BlockInput,
  type ServerBlock,
} from "./servers";
import { activate } from "../shell/i18n/catalogue";
import { countryName } from "./countryNames";
import { ServerSwitch } from "./serverSwitch";
import { idleVpnState } from "./state";
import { isLocalDrivePath, splitTunnelErrorText } from "./splitTunnelErrors";

const node = [{ hostname: "n1.example.invalid", ip3: "1" }];
const group = (id: number, city: string, rtt: number | null, nodes: ServerGroup["nodes"] = node): ServerGroup => ({
  id,
  city,
  nick: city.toLowerCase(),
  ping_ip: `192.0.2.${id}`,
  nodes,
  wg_pubkey: "k",
  rtt_ping: rtt,
});

// Three countries, six groups; Paris 2 has no nodes.
export const serverList: ServerEntry[] = [
  {
    id: 1,
    name: "United States",
    country_code: "US",
    status: 1,
    groups: [group(11, "Chicago", 40), group(12, "Dallas", 25), group(13, "Chicago", 90)],
  },
  { id: 2, name: "Germany", country_code: "DE", status: 1, groups: [group(21, "Frankfurt", 12)] },
  {
    id: 3,
    name: "France",
    country_code: "FR",
    status: 1,
    groups: [group(31, "Paris", 30), group(32, "Paris 2", 5, [])],
  },
];

const blocks = (over: Partial<BlockInput> = {}) =>
  serverBlocks({
    list: serverList,
    query: "",
    alphabetical: false,
    favourites: [],
    selectedId: null,
    recommendedIds: [],
    ...over,
  });
const shape = (b: ServerBlock[]) =>
  b.map((x) => [x.kind === "country" ? x.entry.name : x.kind, x.rows.map((r) => r.group.id)]);

describe("server list", () => {
  // New pings keep the objects of what shows the same, so the list renders only what changed.
  describe("keeping what is shown", () => {
    const repinged = (pings: Record<number, number>) =>
      serverList.map((e) => ({
        ...e,
        groups: e.groups.map((g) => (g.id in pings ? { ...g, rtt_ping: pings[g.id]! } : g)),
      }));

    test("new pings in the same order keep the previous blocks", () => {
      const before = blocks();
      expect(keepShownBlocks(before, blocks({ list: repinged({ 11: 41, 12: 26, 21: 13 }) }))).toBe(before);
    });

    test("a new order keeps every block and row that shows the same", () => {
      const before = blocks();
      // Dallas after Chicago in the United States; France first.
      const after = keepShownBlocks(before, blocks({ list: repinged({ 12: 45, 31: 1 }) }));
      expect(shape(after)).toEqual([
        ["France", [31]],
        ["Germany", [21]],
        ["United States", [11, 12]],
      ]);
      const find = (list: ServerBlock[], name: string) =>
        list.find((b) => b.kind === "country" && b.entry.name === name)!;
      expect(find(after, "France")).toBe(find(before, "France"));
      expect(find(after, "Germany")).toBe(find(before, "Germany"));
      const us = [find(before, "United States"), find(after, "United States")];
      expect(us[1]).not.toBe(us[0]);
      expect(us[1]!.rows[0]).toBe(us[0]!.rows[1]);
      expect(us[1]!.rows[1]).toBe(us[0]!.rows[0]);
    });

    test.each<[string, Partial<BlockInput>, string[]]>([
      ["a favourite", { favourites: ["Frankfurt"] }, ["favourites"]],
      ["the selected group of a city", { selectedId: 13 }, ["United States"]],
      [
        "a renamed country",
        { list: serverList.map((e) => (e.id === 3 ? { ...e, name: "France (EU)" } : e)) },
        ["France (EU)"],
      ],
    ])("%s gives new objects to the blocks it changes only", (_name, over, changed) => {
      const before = blocks();
      const after = keepShownBlocks(before, blocks(over));
      const olds = new Set(before);
      const fresh = after.filter((b) => !olds.has(b)).map((b) => (b.kind === "country" ? b.entry.name : b.kind));
      expect(fresh).toEqual(changed);
    });
  });

  test("by ping: countries by their lowest ping, one row per city, groups without nodes left out", () => {
    expect(shape(blocks())).toEqual([
      ["Germany", [21]],
      ["United States", [12, 11]],
      ["France", [31]],
    ]);
  });

  test("alphabetical: countries and cities by name", () => {
    expect(shape(blocks({ alphabetical: true }))).toEqual([
      ["France", [31]],
      ["Germany", [21]],
      ["United States", [11, 12]],
    ]);
  });

  test("the selected group claims its city's row", () => {
    expect(shape(blocks({ selectedId: 13 }))[1]).toEqual(["United States", [12, 13]]);
  });

  test("search by city or country, case-insensitive; blank keeps all", () => {
    expect(shape(blocks({ query: "  CHIC " }))).toEqual([["United States", [11]]]);
    expect(shape(blocks({ query: "germ" }))).toEqual([["Germany", [21]]]);
    expect(shape(blocks({ query: "paris 2" }))).toEqual([]);
    expect(shape(blocks({ query: "   " }))).toHaveLength(3);
  });

  test("recommended and favourite blocks come first and take their rows out of the countries", () => {
    const favourites = toggleFavourite([], "Chicago");
    expect(favourites).toEqual(["Chicago"]);
    expect(toggleFavourite(favourites, "Chicago")).toEqual([]);
    expect(shape(blocks({ favourites, recommendedIds: [21] }))).toEqual([
      ["recommended", [21]],
      ["favourites", [11]],
      ["United States", [12]],
      ["France", [31]],
    ]);
  });

  test("a favourite city marks every group of that city", () => {
    const rows = blocks({ favourites: ["Chicago"], selectedId: 13 }).flatMap((b) => b.rows);
    expect(rows.find((r) => r.group.id === 13)?.favourited).toBe(true);
    const other = serverBlocks({
      list: serverList,
      query: "",
      alphabetical: false,
      favourites: ["Chicago"],
      selectedId: 11,
      recommendedIds: [],
    });
    expect(other.flatMap((b) => b.rows).find((r) => r.group.id === 11)?.favourited).toBe(true);
  });

  test("a list whose groups all lack nodes has no rows and no automatic target", () => {
    const empty: ServerEntry[] = [
      { ...serverList[2]!, groups: [group(40, "Oslo", 1, []), group(41, "Bergen", 2, null)] },
    ];
    expect(
      serverBlocks({
        list: empty,
        query: "",
        alphabetical: false,
        favourites: [],
        selectedId: null,
        recommendedIds: [],
      }),
    ).toEqual([]);
    const choice = automaticChoice({
      list: empty,
      selectedVpnServer: null,
      automatic: true,
      automaticSelectedVpnServer: null,
      hidden: false,
      recommendedIds: [],
    });
    expect(choice).toEqual({ resolved: null, target: null });
  });
});

describe("automatic choice", () => {
  const base = {
    list: serverList,
    selectedVpnServer: null,
    automatic: true,
    automaticSelectedVpnServer: null,
    hidden: false,
    recommendedIds: [],
  };

  test("the lowest ping among available groups; recommended groups first when there are any", () => {
    expect(automaticChoice(base).target?.group.id).toBe(21);
    expect(automaticChoice({ ...base, recommendedIds: [11, 12] }).target?.group.id).toBe(12);
  });

  test("hidden: a still-available remembered server is kept even when another is faster", () => {
    expect(automaticChoice({ ...base, hidden: true, automaticSelectedVpnServer: 11 }).target?.group.id).toBe(11);
    // Remembered one gone (no nodes): the first by country code, country, city and id.
    expect(automaticChoice({ ...base, hidden: true, automaticSelectedVpnServer: 32 }).target?.group.id).toBe(21);
  });

  test("resolved group: the target while automatic, else the selected available group, else the first available", () => {
    expect(automaticChoice({ ...base, automatic: false, selectedVpnServer: 31 }).resolved?.group.id).toBe(31);
    expect(automaticChoice({ ...base, automatic: false, selectedVpnServer: 32 }).resolved?.group.id).toBe(11);
    expect(automaticChoice({ ...base, automatic: false, selectedVpnServer: 99 }).resolved?.group.id).toBe(11);
  });

  test("the remembered automatic server is written only when it changes and the list is loaded", () => {
    const choice = automaticChoice(base);
    expect(automaticWrite(choice, true, null, serverList)).toBe(21);
    expect(automaticWrite(choice, true, 21, serverList)).toBeNull();
    expect(automaticWrite(choice, false, null, serverList)).toBeNull();
    expect(automaticWrite(automaticChoice({ ...base, list: [] }), true, 11, [])).toBeNull();
  });
});

describe("Game Mode view", () => {
  const app = {
    name: "Black Desert Online ",
    full_path: "C:\\Games\\BlackDesert64.exe",
    active: true,
    display_name: "Black Desert",
  };
  const options = {
    gameModeGameName: "Black Desert",
    splitTunnelEnabled: true,
    splitTunnelMode: "Include",
    splitTunnelApps: [app],
    splitTunnelRoutes: [{ route_type: "Hostname" as const, name: "ip.example.invalid", active: true, system: true }],
    selectedGamePreset: app.full_path,
  };

  test("active with one active Include app: the game's cities are recommended, by ping", () => {
    const view = gameModeView(serverList, null, options, false);
    expect(view.active).toBe(true);
    expect(view.recommendedIds).toEqual([11]);
    expect(view.appliedGameName).toBeNull();
  });

  test("a user route or a second app ends it; the applied name needs the state's single app", () => {
    const route = { route_type: "Network" as const, name: "10.0.0.0/8", active: true, system: false };
    expect(gameModeView(serverList, null, { ...options, splitTunnelRoutes: [route] }, false).active).toBe(false);
    const state = {
      ...idleVpnState,
      active: true,
      split_tunnel_active: true,
      split_tunnel_mode: "Include" as const,
      split_tunnel_single_app_path: app.full_path,
    };
    expect(gameModeView(serverList, state, options, false).appliedGameName).toBe("Black Desert");
  });
});

describe("server switch", () => {
  const deps = () => {
    const writes: [string, unknown][] = [];
    const calls: unknown[] = [];
    const errors: string[] = [];
    let answer: () => Promise<unknown> = () => new Promise(() => {});
    const sw = new ServerSwitch({
      write: (k, v) => writes.push([k, v]),
      switchVpn: (args) => {
        calls.push(args);
        return answer();
      },
      notifyError: (t) => errors.push(t),
      log: () => {},
    });
    return { sw, writes, calls, errors, setAnswer: (a: () => Promise<unknown>) => (answer = a) };
  };
  const connected = { ...idleVpnState, active: true };
  const g = serverList[1]!.groups[0]!;

  test("not connected: options only", async () => {
    const d = deps();
    await d.sw.switchServer(g, idleVpnState, () => {}, true);
    expect(d.writes).toEqual([
      ["selectedVpnServer", 21],
      ["vpnSelectAutomatic", false],
      ["automaticSelectedVpnServer", null],
    ]);
    expect(d.calls).toEqual([]);
  });

  test("a switch while one is pending does nothing; a settled state allows the next", async () => {
    const d = deps();
    const setState = vi.fn();
    void d.sw.switchServer(g, connected, setState, false);
    expect(d.calls).toEqual([{ group: g, localNetworkAccess: false }]);
    await d.sw.switchServer(serverList[0]!.groups[0]!, connected, setState, false);
    await d.sw.switchToAutomatic(g, connected, setState, false);
    expect(d.calls).toHaveLength(1);
    expect(d.writes).toHaveLength(3);
    d.sw.observe({ ...connected, changing: true });
    expect(d.sw.refused(connected)).toBe(true);
    d.sw.observe(connected);
    expect(d.sw.refused(connected)).toBe(false);
    expect(d.sw.refused({ ...connected, is_reconnecting: true })).toBe(true);
  });

  test("a failed switch shows its text and clears the local changing marks", async () => {
    const d = deps();
    d.setAnswer(() => Promise.reject(new Error("CreateDuplicate")));
    let state: typeof connected | null = connected;
    await d.sw.switchServer(g, connected, (u) => (state = u(state) as typeof connected), false);
    expect(d.errors).toEqual(["Failed to switch VPN server: CreateDuplicate"]);
    expect(state).toMatchObject({ changing: false, switching: false });
    d.setAnswer(() => Promise.reject(new Error("ERROR_AUTH")));
    await d.sw.switchToAutomatic(null, connected, () => {}, false);
    expect(d.errors.at(-1)).toBe("Failed to switch VPN server: no server is available");
  });
});

describe("split-tunnel error texts", () => {
  test.each([
    ["C:\\Games\\game.exe", true],
    ["d:/games/game.exe", true],
    ["\\\\?\\C:\\Games\\game.exe", true],
    ["\\\\?\\C:/Games/game.exe", false],
    ["\\\\server\\share\\game.exe", false],
    ["C:\\Games\\", false],
    ["C:game.exe", false],
    ["C:\\Ga\0mes\\game.exe", false],
  ])("%s is a local-drive path: %s", (path, local) => expect(isLocalDrivePath(path)).toBe(local));

  test("texts by message id, the non-local path case and the generic fallback", () => {
    expect(
      splitTunnelErrorText({
        message_id: "ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION",
        interpolation_values: { path: "C:\\a.exe" },
      }),
    ).toBe("Failed to configure split tunnel for application: C:\\a.exe");
    expect(
      splitTunnelErrorText({
        message_id: "ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION",
        interpolation_values: { path: "\\\\nas\\a.exe" },
      }),
    ).toBe("Turn off or remove \\\\nas\\a.exe in VPN settings, then add an executable on a local drive.");
    expect(splitTunnelErrorText({ message_id: "ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT" })).toBe(
      "Split tunnel driver initialization timed out. Please try again.",
    );
    expect(splitTunnelErrorText({ message_id: "ERROR_SOMETHING_ELSE" })).toBe(
      "Split tunnel configuration failed. Please try again.",
    );
    expect(splitTunnelErrorText(null)).toBe("Split tunnel configuration failed. Please try again.");
  });
});

describe("a loaded list and the pings already shown", () => {
  const pings = (list: ServerEntry[]) => list.flatMap((e) => e.groups.map((g) => [g.id, g.rtt_ping]));
  const unmeasured = serverList.map((e) => ({ ...e, groups: e.groups.map((g) => ({ ...g, rtt_ping: null })) }));

  test.each([
    [
      "an announcement that came first: its pings fill the groups without one",
      unmeasured,
      serverList,
      pings(serverList),
    ],
    ["nothing shown yet: the list as loaded", unmeasured, [], pings(unmeasured)],
    [
      "a loaded ping wins over the shown one",
      serverList,
      serverList.map((e) => ({ ...e, groups: e.groups.map((g) => ({ ...g, rtt_ping: 999 })) })),
      pings(serverList),
    ],
    [
      "a group whose ping address changed keeps none",
      unmeasured.map((e) => ({ ...e, groups: e.groups.map((g) => ({ ...g, ping_ip: "198.51.100.1" })) })),
      serverList,
      pings(unmeasured),
    ],
    [
      "another entry's group of the same id keeps none",
      unmeasured.map((e) => ({ ...e, id: e.id + 10 })),
      serverList,
      pings(unmeasured),
    ],
  ] as const)("%s", (_name, loaded, shown, expected) => {
    expect(pings(withShownPings([...loaded], shown))).toEqual(expected);
  });
});

describe("countries by the page's language", () => {
  afterEach(async () => activate("en"));

  test.each([
    ["de", "DE", "Germany", "Deutschland"],
    ["fr", "US", "United States", "États-Unis"],
    ["zh", "JP", "Japan", "日本"],
    // English pages keep the list's own name; a code that is no country's keeps it too.
    ["en", "DE", "Germany", "Germany"],
    ["de", "C1", "Test country", "Test country"],
    ["de", "", "Nowhere", "Nowhere"],
  ])("%s names %s (%s) %s", (locale, code, listed, shown) => {
    expect(countryName({ name: listed, country_code: code }, locale)).toBe(shown);
  });

  test("a German page orders and finds the countries by their German names, and still by the list's", async () => {
    const countries = (over: Partial<BlockInput>) =>
      blocks(over).flatMap((b) => (b.kind === "country" ? [countryName(b.entry)] : []));
    expect(countries({ alphabetical: true })).toEqual(["France", "Germany", "United States"]);
    await activate("de");
    expect(countries({ alphabetical: true })).toEqual(["Deutschland", "Frankreich", "Vereinigte Staaten"]);
    expect(countries({ query: "deutsch" })).toEqual(["Deutschland"]);
    expect(countries({ query: "germany" })).toEqual(["Deutschland"]);
  });
});
