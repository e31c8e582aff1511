import { expect, test } from "vitest";
import { selectionMaskLabel, selectionToWizardState } from "./profiles";

const layouts = [
  { name: "Cache CCD", mask: "00ff", threadCount: 8 },
  { name: "Frequency CCD", mask: "ff00", threadCount: 8 },
];

test.each([
  [{ maskKind: "cpu_set", mask: "ff" }, "Cache CCD"],
  [{ maskKind: "affinity", mask: "0f0" }, "0x0f0"],
  [{ maskKind: "cpu_set", mask: "000" }, null],
  [{ id: "vexa-recommended" }, null],
  [{ odd: true }, null],
])("mask label of %j is %j", (selection, label) => {
  expect(selectionMaskLabel(selection, layouts)).toBe(label);
});

test("stored selections open the override wizard in their form", () => {
  const installed = [{ name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", icon: "data:x" }];
  expect(selectionToWizardState("blackdesert64", { id: "vexa-recommended" }, installed)).toEqual({
    game: { name: "Black Desert", full_path: "C:\\Games\\BlackDesert64.exe", icon: "data:x" },
    choice: "vexa_recommended",
  });
  expect(
    selectionToWizardState("blackdesert64", { maskKind: "affinity", mask: "ff", pinnedRecommended: true }, installed),
  ).toMatchObject({
    choice: "vexa_recommended",
    recommendedMask: "ff",
    recommendedMaskKind: "affinity",
  });
  expect(
    selectionToWizardState(
      "tool",
      { maskKind: "cpu_set", mask: "f0", savedMaskId: "m", arbitraryProcess: true },
      installed,
    ),
  ).toEqual({
    game: { name: "tool", full_path: "tool" },
    choice: "custom",
    maskKind: "cpu_set",
    mask: "f0",
    savedMaskId: "m",
    arbitraryProcess: true,
  });
  expect(selectionToWizardState("x", { weird: 1 }, installed)).toBeNull();
});
