import { describe, expect, test } from "vitest";
import { createNoticeSlot, want } from "./noticeSlot";

describe("the notice slot", () => {
  test("an update offer that comes while the release notes show waits until they close", () => {
    const slot = createNoticeSlot();
    expect(want(slot, "releaseNotes", true)).toBe(true);
    expect(want(slot, "update", true)).toBe(false);
    expect(slot.getState().holder).toBe("releaseNotes");
    want(slot, "releaseNotes", false);
    expect(slot.getState().holder).toBe("update");
    expect(want(slot, "update", true)).toBe(true);
  });

  test("release notes opened while an offer shows wait for it", () => {
    const slot = createNoticeSlot();
    expect(want(slot, "update", true)).toBe(true);
    expect(want(slot, "releaseNotes", true)).toBe(false);
    want(slot, "update", false);
    expect(slot.getState()).toEqual({ holder: "releaseNotes", waiting: [] });
  });

  test("a waiting notice that gives up is not shown later", () => {
    const slot = createNoticeSlot();
    want(slot, "releaseNotes", true);
    want(slot, "update", true);
    want(slot, "update", false);
    want(slot, "releaseNotes", false);
    expect(slot.getState()).toEqual({ holder: null, waiting: [] });
  });

  test("asking again while holding keeps the slot", () => {
    const slot = createNoticeSlot();
    expect(want(slot, "update", true)).toBe(true);
    expect(want(slot, "update", true)).toBe(true);
    expect(want(slot, "releaseNotes", true)).toBe(false);
    expect(slot.getState()).toEqual({ holder: "update", waiting: ["releaseNotes"] });
  });
});
