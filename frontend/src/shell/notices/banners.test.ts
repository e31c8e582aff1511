import { describe, expect, test } from "vitest";
import { BannerDismissals, chooseBanner, uptimeInWords, type BannerInputs } from "./banners";

const hour = 3_600_000;
const minute = 60_000;
const now = Date.parse("2026-12-17T12:00:00Z");
const base: BannerInputs = { initialCheckComplete: true, connected: true, bootTimeMs: null, game: null, nowMs: now };

describe("banners", () => {
  test("a game started 5 h 59 min ago gives none; at the refresh after 6 h it is long-game", () => {
    const d = new BannerDismissals();
    const game = { key: "game.exe", title: "Game", startMs: now - 5 * hour - 59 * minute };
    expect(chooseBanner({ ...base, game }, d)).toBeNull();
    expect(chooseBanner({ ...base, game, nowMs: now + 60_000 }, d)).toBe("long-game");
  });

  test("order and conditions", () => {
    const d = new BannerDismissals();
    const all = {
      ...base,
      connected: false,
      bootTimeMs: now - 73 * hour,
      game: { key: "g", title: "", startMs: now - 7 * hour },
    };
    expect(chooseBanner(all, d)).toBe("service");
    expect(chooseBanner({ ...all, initialCheckComplete: false }, d)).toBe("system-uptime");
    expect(chooseBanner({ ...all, connected: true, bootTimeMs: now - 71 * hour }, d)).toBe("long-game");
    expect(chooseBanner({ ...base, bootTimeMs: now + hour }, d)).toBeNull();
    expect(chooseBanner({ ...base, game: { key: "g", title: "", startMs: now + 7 * hour } }, d)).toBeNull();
    expect(chooseBanner({ ...base, game: { key: "g", title: "", startMs: null } }, d)).toBeNull();
  });

  test("an uptime dismissal lasts until the boot time changes; a game one until the game or its start changes", () => {
    const d = new BannerDismissals();
    const up = { ...base, bootTimeMs: now - 73 * hour };
    d.dismiss("system-uptime", up);
    expect(chooseBanner({ ...up, nowMs: now + hour }, d)).toBeNull();
    expect(chooseBanner({ ...up, bootTimeMs: now - 80 * hour }, d)).toBe("system-uptime");
    const g = { ...base, game: { key: "a.exe", title: "A", startMs: now - 7 * hour } };
    d.dismiss("long-game", g);
    expect(chooseBanner(g, d)).toBeNull();
    expect(chooseBanner({ ...g, game: { ...g.game, startMs: now - 8 * hour } }, d)).toBe("long-game");
    expect(chooseBanner({ ...g, game: { ...g.game, key: "b.exe" } }, d)).toBe("long-game");
  });

  test("uptime in words", () => {
    const cases: [number, string][] = [
      [73 * hour + 59_999, "3 days, 1 hour"],
      [72 * hour + 30 * minute, "3 days"],
      [5 * hour + 4 * minute, "5 hours, 4 minutes"],
      [5 * hour, "5 hours, 0 minutes"],
      [59 * minute, "59 minutes"],
    ];
    for (const [ms, want] of cases) expect(uptimeInWords(ms, "en")).toBe(want);
    expect(uptimeInWords(100 * hour, "de")).toBe("4 Tage, 4 Stunden");
  });
});
