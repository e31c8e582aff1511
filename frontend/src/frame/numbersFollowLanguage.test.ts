// Numbers the pages show through the shared size and decimal formats, in the active language.
import { afterAll, expect, test } from "vitest";
import { valueText } from "../analyze/statistics";
import { runtimeText } from "../health/history/report";
import { activate } from "../shell/i18n/catalogue";
import { formatSize as trafficSize } from "../vpn/state";

afterAll(() => activate("en"));

// Numbers of other pages, shown in German.
test.each<[string, () => string, string]>([
  ["an optimizer run's runtime", () => runtimeText(2.5), "2,50s"],
  ["a frame time", () => valueText(6.85, "frametime"), "6,8 ms"],
  ["the VPN traffic", () => trafficSize(1536), "1,5 KB"],
])("%s follows the language", async (_, shown, text) => {
  await activate("de");
  expect(shown()).toBe(text);
});
