import { expect, test } from "vitest";
import { tweakGroups } from "./tweaks";

test.each([
  [false, "News and Interests", "Windows Widgets"],
  [true, "Windows Widgets", "News and Interests"],
])("Windows 11 %s: the Desktop group shows %s and not %s", (win11, shown, hidden) => {
  const titles = tweakGroups(win11, false).flatMap((g) => g.rows.map((r) => r.title));
  expect(titles).toContain(shown);
  expect(titles).not.toContain(hidden);
  // Twelve switch rows; priority separation is the thirteenth row, drawn apart.
  expect(titles).toHaveLength(12);
});

test("every option list holds one skip, one on and one off choice", () => {
  for (const row of tweakGroups(false, false).flatMap((g) => g.rows))
    expect(row.options.map((o) => o.value).sort()).toEqual([false, null, true].sort());
});

test("every row has its info title, paragraph and a sentence per choice from the catalogue", async () => {
  const { activate } = await import("../shell/i18n/catalogue");
  await activate("en");
  const rows = [...tweakGroups(false, false), ...tweakGroups(true, false)].flatMap((g) => g.rows);
  for (const r of rows) {
    // A name missing from the catalogue would come back as the name itself.
    for (const text of [
      r.title,
      r.description,
      r.infoTitle,
      r.about,
      r.badge?.[0] ?? "",
      ...r.options.flatMap((o) => [o.label, o.explanation]),
    ])
      expect(text).not.toMatch(/^optTw/);
  }
  const hags = rows.find((r) => r.key === "hags_enabled")!;
  expect([hags.title, hags.infoTitle]).toEqual([
    "Hardware GPU Scheduling",
    "Hardware-Accelerated GPU Scheduling (HAGS)",
  ]);
  const gameBar = rows.find((r) => r.key === "game_mode_dvr_enabled")!;
  expect(gameBar.options.find((o) => o.value === false)?.explanation).toBe(
    "Removes Game Bar completely and frees up 200-400MB RAM. Competitive players will notice snappier response. Use NVIDIA ShadowPlay or OBS for recording instead.",
  );
  expect(rows.find((r) => r.key === "copilot_enabled")!.options.map((o) => [o.label, o.value])).toEqual([
    ["Remove", false],
    ["Keep", true],
    ["Skip", null],
  ]);
});
