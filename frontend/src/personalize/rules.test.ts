import { beforeAll, describe, expect, test } from "vitest";
import texts from "../locales/texts.json";
import { textOf } from "../shell/kit/texts";
import { activate } from "../shell/i18n/catalogue";
import {
  allItems,
  categories,
  categoryById,
  categoryButtonName,
  categoryIntroName,
  descriptionName,
  helpBodyName,
  itemOf,
  labelName,
  optionName,
} from "./catalogue";
import { customizeErrorCodes, customizeErrorText } from "./errors";
import {
  categoryCount,
  categoryNotes,
  choiceButtonLabel,
  isChanged,
  joinedWithAnd,
  reviewValueLabel,
  search,
  timeoutLabel,
  visibilityOf,
  withValue,
  type Status,
} from "./rules";
import { sampleDefaults } from "./simulated";

beforeAll(() => activate("en"));

const pc = (over: (s: Status) => Status = (s) => s): Status => over(sampleDefaults());
const withBuild = (build: number) => (s: Status) => ({ ...s, windowsBuild: build });
const withoutPackages = (s: Status) => ({ ...s, installedPackages: [] });

describe("catalogue", () => {
  test("twelve settings categories and the three tools, 110 settings, every text in the catalogue", () => {
    expect(categories.map((c) => c.id)).toEqual([
      "start",
      "taskbar",
      "explorer",
      "look",
      "desktop",
      "multitasking",
      "lockScreen",
      "suggestions",
      "privacy",
      "system",
      "display",
      "power",
      "extras",
      "startupApps",
      "contextMenu",
    ]);
    expect(allItems).toHaveLength(110);
    const names = texts as Record<string, string>;
    for (const item of allItems) {
      expect(names[labelName(item.key)], item.key).toBeTruthy();
      expect(names[descriptionName(item.key)], item.key).toBeTruthy();
      if (item.valueLabel !== "timeout")
        for (const v of item.options ?? []) expect(names[optionName(item.key, v)], `${item.key} ${v}`).toBeTruthy();
      for (let i = 0; i < (item.help ?? 0); i++) expect(names[helpBodyName(item.key, i)]).toBeTruthy();
    }
    for (const c of categories) {
      expect(names[categoryIntroName(c.id)]).toBeTruthy();
      if (c.settingsUri) expect(names[categoryButtonName(c.id)]).toBeTruthy();
    }
  });
});

describe("visibility", () => {
  const cases: [string, string, (s: Status) => Status, string][] = [
    ["Recommended on 22000", "start.recommendedSection", withBuild(22000), "missingUpdate"],
    ["Recommended on 22621", "start.recommendedSection", withBuild(22621), "visible"],
    [
      "Chat at 22621 with Teams",
      "taskbar.chat",
      (s) => ({ ...withBuild(22621)(s), installedPackages: ["MicrosoftTeams_8wekyb3d8bbwe"] }),
      "visible",
    ],
    ["Chat at 22621 without Teams", "taskbar.chat", (s) => withoutPackages(withBuild(22621)(s)), "missingApp"],
    [
      "Chat at 22631",
      "taskbar.chat",
      (s) => ({ ...withBuild(22631)(s), installedPackages: ["MicrosoftTeams_8wekyb3d8bbwe"] }),
      "removed",
    ],
    [
      "sleep without sleep support",
      "power.sleepPluggedIn",
      (s) => ({ ...s, power: { ...s.power, sleepSupported: false } }),
      "notOnThisPc",
    ],
    [
      "battery timeout without a battery",
      "power.screenOffBattery",
      (s) => ({ ...s, power: { ...s.power, hasBattery: false } }),
      "notOnThisPc",
    ],
    ["taskbar size past 22000 with the position", "taskbar.taskbarSize", withBuild(22631), "visible"],
    [
      "taskbar size past 22000 without the position",
      "taskbar.taskbarSize",
      (s) => ({ ...withBuild(22631)(s), taskbar: { ...s.taskbar, locationSupported: false } }),
      "removed",
    ],
    [
      "Start layout with the layout options",
      "start.layoutMode",
      (s) => ({ ...s, start: { ...s.start, layoutOptionsSupported: true } }),
      "removed",
    ],
    ["menu size without the layout options", "start.menuSize", (s) => s, "missingUpdate"],
  ];
  test.each(cases)("%s", (_name, key, over, want) => {
    expect(visibilityOf(itemOf(key)!, pc(over))).toBe(want);
  });

  test("category notes: a newer build for Start, the missing app named once for the taskbar", () => {
    expect(categoryNotes(categoryById("start")!, pc(withBuild(22000))).newerUpdate).toBe(true);
    const notes = categoryNotes(
      categoryById("taskbar")!,
      pc((s) => withoutPackages(withBuild(22621)(s))),
    );
    expect(notes.missingPackages).toEqual(["pzPackage_Widgets", "pzPackage_MicrosoftTeams"]);
    expect(joinedWithAnd(["Widgets", "Microsoft Teams"], "en")).toBe("Widgets and Microsoft Teams");
  });
});

describe("changes from the defaults", () => {
  const defaults = sampleDefaults();
  const cases: [string, (s: Status) => Status, string, boolean][] = [
    ["a switched setting", (s) => withValue(s, "explorer.hiddenFiles", true), "explorer.hiddenFiles", true],
    [
      "location services never count",
      (s) => withValue(s, "privacy.locationServices", false),
      "privacy.locationServices",
      false,
    ],
    [
      "a timeout under another plan",
      (s) => withValue({ ...s, power: { ...s.power, planId: "other" } }, "power.sleepBattery", 60),
      "power.sleepBattery",
      false,
    ],
    [
      "a managed timeout",
      (s) => withValue({ ...s, power: { ...s.power, managed: ["power.sleepBattery"] } }, "power.sleepBattery", 60),
      "power.sleepBattery",
      false,
    ],
    ["an unread timeout", (s) => withValue(s, "power.sleepBattery", null), "power.sleepBattery", false],
    ["a timeout of the same plan", (s) => withValue(s, "power.sleepBattery", 60), "power.sleepBattery", true],
  ];
  test.each(cases)("%s", (_name, over, key, want) => {
    expect(isChanged(key, over(sampleDefaults()), defaults)).toBe(want);
  });

  test("a category counts its changed visible settings of its visible ones", () => {
    const status = withValue(withValue(sampleDefaults(), "explorer.hiddenFiles", true), "explorer.compactView", true);
    expect(categoryCount(categoryById("explorer")!, status, defaults)).toEqual({ changed: 2, total: 14 });
    expect(categoryCount(categoryById("explorer")!, withBuild(22000)(status), defaults)).toEqual({
      changed: 1,
      total: 11,
    });
  });
});

describe("labels", () => {
  test.each([
    [0, "Never"],
    [-5, "Never"],
    [2700, "45 minutes"],
    [7200, "2 hours"],
    [3600, "1 hour"],
    [60, "1 minute"],
    [90, "90 seconds"],
  ])("timeout %d reads %s", (seconds, want) => expect(timeoutLabel(seconds)).toBe(want));

  test("the keep-or-revert countdown in seconds", () => {
    expect(textOf("pzKeepCountdown", { seconds: 2 })).toBe(
      "Going back to your previous display settings in 2 seconds.",
    );
    expect(textOf("pzKeepCountdown", { seconds: 1 })).toBe("Going back to your previous display settings in 1 second.");
  });

  test("menu buttons and review values", () => {
    const timeout = itemOf("power.sleepBattery")!;
    expect(choiceButtonLabel(timeout, 90)).toBe("90 seconds");
    const search = itemOf("taskbar.searchMode")!;
    expect(choiceButtonLabel(search, 3)).toBe("Icon and label");
    expect(choiceButtonLabel(search, 9)).toBe("Hidden");
    expect(reviewValueLabel(itemOf("explorer.hiddenFiles")!, true)).toBe("On");
    expect(reviewValueLabel(itemOf("display.nightLightStrength")!, 48)).toBe("48%");
    expect(reviewValueLabel(search, 9)).toBe("9");
  });
});

describe("search", () => {
  test("matches shown texts and keys of visible settings, and category texts", () => {
    const status = sampleDefaults();
    const hits = search("  HIDDEN ", status);
    expect(hits.some((h) => h.item?.key === "explorer.hiddenFiles" && h.category.id === "explorer")).toBe(true);
    expect(search("godmode", status).map((h) => h.item?.key)).toEqual(["desktop.godMode"]);
    expect(search("snap layouts", status).some((h) => h.item === null && h.category.id === "multitasking")).toBe(true);
    expect(
      search("recommended section", withBuild(22000)(status)).some((h) => h.item?.key === "start.recommendedSection"),
    ).toBe(false);
    expect(search("   ", status)).toEqual([]);
  });
});

describe("customise error texts", () => {
  test("every code has its own text; other texts and argument errors show the fallback", () => {
    expect(customizeErrorCodes).toHaveLength(32);
    const shown = new Set(customizeErrorCodes.map((c) => customizeErrorText(c)));
    expect(shown.has("Could not update that Windows setting.")).toBe(false);
    expect(customizeErrorText("service_unavailable")).toBe(
      "VEXA background service is not connected, so this PC-wide setting could not be changed.",
    );
    expect(customizeErrorText(new Error("access_denied"))).toBe(
      "Windows blocked that change. A policy or missing permission is in the way.",
    );
    expect(customizeErrorText("invalid args `key`: expected a string")).toBe("Could not update that Windows setting.");
    expect(customizeErrorText("ACCESS_DENIED")).toBe("Could not update that Windows setting.");
  });
});
