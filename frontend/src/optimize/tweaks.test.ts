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
