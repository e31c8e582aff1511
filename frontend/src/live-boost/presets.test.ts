import { beforeAll, expect, test } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import {
  isolationOptions,
  isolationPresetLabel,
  pickedOption,
  recommendedOption,
  serviceControlOptions,
  serviceControlPresetLabel,
} from "./presets";
import type { CustomIsolationPreset, CustomServiceControlPreset } from "./store";

beforeAll(() => activate("en"));

const iso: Record<string, CustomIsolationPreset> = {
  a: { id: "a", name: "Streaming", processes: ["obs64.exe"], services: [], createdAt: "2026-02-01T00:00:00Z" },
  liar: { id: "other", name: "Liar", processes: [], services: [] },
};
const svc: Record<string, CustomServiceControlPreset> = {
  five: { id: "five", name: "Five", services: ["A", "B", "C", "D", "E"], createdAt: "2026-03-01T00:00:00Z" },
  three: { id: "three", name: "Three", services: ["A", "B", "C"], createdAt: "2026-01-01T00:00:00Z" },
  none: { id: "none", name: "None", services: [] },
};

test.each([
  ["standard", "Preset: Standard"],
  ["extreme", "Preset: Extreme"],
  ["disabled", "Preset: Off"],
  ["custom:a", "Preset: Streaming"],
  ["custom:liar", "Preset: Custom"],
  ["custom:gone", "Preset: Custom"],
  ["custom:", "Preset: Custom"],
  ["recommended", "Preset: Off"],
  ["turbo", "Preset: Off"],
])("isolation selection %j reads %j", (selection, label) => {
  expect(isolationPresetLabel(selection, iso)).toBe(label);
});

test("service control labels name the tiers by their titles", () => {
  expect(
    ["recommended", "aggressive", "maximum", "disabled", "custom:five", "standard"].map((s) =>
      serviceControlPresetLabel(s, svc),
    ),
  ).toEqual([
    "Preset: Standard",
    "Preset: Aggressive",
    "Preset: Maximum",
    "Preset: Off",
    "Preset: Five",
    "Preset: Off",
  ]);
});

test("custom service presets come oldest first before Off, with plural descriptions and three-name previews", () => {
  const options = serviceControlOptions(svc);
  expect(options.map((o) => o.key)).toEqual([
    "recommended",
    "aggressive",
    "maximum",
    "custom:none",
    "custom:three",
    "custom:five",
    "disabled",
  ]);
  const [none, three, five] = options.slice(3, 6);
  expect(none!.description).toBe("Custom preset with no services selected.");
  expect(none!.bullets).toEqual([]);
  expect(three!.bullets).toEqual(["Services: A, B, C"]);
  expect(five!.description).toBe("Pauses 5 custom services while a game runs and restores them on exit.");
  expect(five!.bullets).toEqual(["Services: A, B, C, …"]);
  expect(serviceControlOptions({ one: { id: "one", name: "One", services: ["X"] } })[3]!.description).toBe(
    "Pauses 1 custom service while a game runs and restores it on exit.",
  );
});

test("custom isolation presets describe their apps, service hosts, exceptions and cores", () => {
  const options = isolationOptions({
    p: {
      id: "p",
      name: "P",
      processes: ["a", "b", "c", "d"],
      services: ["S"],
      excludedProcesses: ["x"],
      cpuCoreAnchors: [0, 2],
    },
  });
  const p = options.find((o) => o.key === "custom:p")!;
  expect(p.description).toBe("Isolates 4 apps and their child processes plus 1 service host.");
  expect(p.bullets).toEqual([
    "Processes: a, b, c, …",
    "Services: S",
    "1 app kept unrestricted",
    "2 selected CPU cores",
  ]);
  const empty = isolationOptions({ e: { id: "e", name: "E", processes: [], services: [] } }).find(
    (o) => o.key === "custom:e",
  )!;
  expect(empty.bullets).toEqual(["No processes pinned.", "No service hosts pinned."]);
  expect(options.at(-1)!.key).toBe("disabled");
});

test("choosing the selected option again turns the feature off; Off stays Off", () => {
  const options = serviceControlOptions({});
  expect(recommendedOption(options)!.key).toBe("recommended");
  expect(pickedOption(options, "recommended", "recommended")).toBe("disabled");
  expect(pickedOption(options, "disabled", "disabled")).toBe("disabled");
  expect(pickedOption(options, "recommended", "maximum")).toBe("maximum");
  const noOff = [{ key: "a", title: "", description: "", bullets: [] }];
  expect(pickedOption(noOff, "a", "a")).toBe("a");
});
