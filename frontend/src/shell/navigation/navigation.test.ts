import { describe, expect, test } from "vitest";
import { allCapabilities, type Capabilities } from "../../contract/capabilities";
import {
  breadcrumbs,
  clickGroup,
  filterNavigation,
  navigation,
  openGroupsFor,
  requirementFor,
  type Crumb,
  type NavEntry,
} from "./navigation";

const all = allCapabilities("windows", true);
const none = allCapabilities("windows", false);
const without = (...names: (keyof Capabilities)[]) =>
  ({ ...all, ...Object.fromEntries(names.map((n) => [n, false])) }) as Capabilities;

const shape = (entries: NavEntry[]) =>
  entries.map((e) =>
    e.kind === "group" ? `${e.key}[${e.items.map((i) => i.route.split("/").pop()).join(",")}]` : e.key,
  );

describe("sidebar filtering", () => {
  const cases: { name: string; status: "loading" | "ready" | "failed"; caps: Capabilities; want: string[] }[] = [
    {
      name: "loading shows everything even with nothing known",
      status: "loading",
      caps: none,
      want: shape(navigation),
    },
    {
      name: "all false leaves Home and Get Help; the trailing separator goes",
      status: "ready",
      caps: none,
      want: ["home", "get-help"],
    },
    { name: "failed counts as all false", status: "failed", caps: none, want: ["home", "get-help"] },
    {
      name: "overlay false leaves More with Game Tools",
      status: "ready",
      caps: without("overlay"),
      want: [
        "home",
        "my-pc[cpu,gpu,ram,storage,network]",
        "vpn",
        "analyze",
        "optimize",
        "live-boost",
        "personalize",
        "health[utilities,disk-usage,reliability,optimizer-history,optimizer-scheduler]",
        "get-help",
        "sep-1",
        "more[game-tools]",
      ],
    },
    {
      name: "a group losing all its items disappears, Network needs the latency monitor",
      status: "ready",
      caps: without("serviceIpc", "latencyMonitor"),
      want: ["home", "my-pc[cpu,gpu,ram,storage]", "get-help", "sep-1", "more[game-overlay,graph-overlay]"],
    },
  ];
  for (const c of cases)
    test(c.name, () => expect(shape(filterNavigation(navigation, c.status, c.caps))).toEqual(c.want));

  test("separators never stand first or doubled", () => {
    const entries: NavEntry[] = [
      { kind: "separator", key: "a" },
      { kind: "link", key: "x", label: "home", route: "/get-help", icon: "home" },
      { kind: "separator", key: "b" },
      { kind: "separator", key: "c" },
      { kind: "link", key: "y", label: "home", route: "/settings", icon: "home" },
    ];
    expect(shape(filterNavigation(entries, "ready", none))).toEqual(["x", "b", "y"]);
  });
});

describe("route requirements", () => {
  const cases: [string, string | null, string[] | null][] = [
    ["/health/disk-usage", "diskUsage", ["diskUsage", "systemMonitor", "serviceIpc"]],
    ["/health/utilities", "systemMonitor", ["systemMonitor", "serviceIpc"]],
    ["/optimizing", "optimizer", ["optimizer", "serviceIpc"]],
    ["/my-pc/network", "systemMonitor", ["systemMonitor", "latencyMonitor"]],
    ["/vpn", "vpn", ["vpn", "serviceIpc", "latencyMonitor"]],
    ["/vpnx", null, null],
    ["/settings", null, null],
    ["/get-help", null, null],
    ["/", "systemMonitor", ["systemMonitor", "serviceIpc", "authentication"]],
  ];
  for (const [path, primary, required] of cases)
    test(path, () => {
      const r = requirementFor(path);
      expect(r?.primary ?? null).toBe(primary);
      expect(r?.required ?? null).toEqual(required);
    });
});

const render = (crumbs: Crumb[]) => crumbs.map((c) => `${c.label ?? `"${c.text}"`}${c.route ? `@${c.route}` : ""}`);

describe("breadcrumbs", () => {
  const cases: [string, string[]][] = [
    ["/", ["home@/"]],
    ["/settings/vpn", ["home@/", "settings@/settings", "navVpn@/settings/vpn"]],
    ["/my-pc/cpu", ["home@/", "navMyPc@/my-pc", "navCpu@/my-pc/cpu"]],
    ["/more/game-tools", ["home@/", "navMore", "navGameTools@/more/game-tools"]],
    ["/analyze", ["home@/", "crumbFrameAnalyzer@/analyze"]],
    ["/settings", ["home@/", "settings@/settings"]],
    ["/my-pc/cpu/core-3", ["home@/", "navMyPc@/my-pc", "navCpu@/my-pc/cpu"]],
    ["/settings/software/", ["home@/", "settings@/settings", "crumbSoftware@/settings/software"]],
    ["/some-lost-page", ["home@/", '"Some Lost Page"']],
  ];
  for (const [path, want] of cases) test(path, () => expect(render(breadcrumbs(path))).toEqual(want));

  test("the override replaces the last crumb and extra crumbs follow", () => {
    const got = breadcrumbs("/my-pc/cpu", { text: "Core 3" }, [{ text: "Details" }]);
    expect(render(got)).toEqual(["home@/", "navMyPc@/my-pc", '"Core 3"', '"Details"']);
  });
});

describe("sidebar groups", () => {
  const groups = navigation.filter((e): e is Extract<NavEntry, { kind: "group" }> => e.kind === "group");
  const more = groups.find((g) => g.key === "more")!;
  const health = groups.find((g) => g.key === "health")!;
  test("open exactly when they contain the path", () => {
    expect([...openGroupsFor(navigation, "/")]).toEqual([]);
    expect([...openGroupsFor(navigation, "/more/game-tools")]).toEqual(["more"]);
    expect([...openGroupsFor(navigation, "/health")]).toEqual(["health"]);
    expect([...openGroupsFor(navigation, "/my-pc/cpu/x")]).toEqual(["my-pc"]);
    expect([...openGroupsFor(navigation, "/vpn")]).toEqual([]);
  });
  test("clicks: a closed group with a route navigates, without one only opens, an open one closes", () => {
    expect(clickGroup(health, false)).toEqual({ navigate: "/health", open: true });
    expect(clickGroup(more, false)).toEqual({ navigate: null, open: true });
    expect(clickGroup(more, true)).toEqual({ navigate: null, open: false });
  });
});
