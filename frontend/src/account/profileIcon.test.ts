import { describe, expect, test } from "vitest";
import { pictureAddress, ProfileIconCache } from "./profileIcon";

const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]).toString("base64");
const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46]).toString("base64");

// A load the test answers by hand, counting the requests.
function manualLoad() {
  const pending: { resolve(v: unknown): void; reject(e: unknown): void }[] = [];
  return {
    load: () => new Promise<unknown>((resolve, reject) => pending.push({ resolve, reject })),
    pending,
  };
}

describe("profile picture address", () => {
  test.each([
    ["a PNG", png, `data:image/png;base64,${png}`],
    ["a JPEG", jpeg, `data:image/jpeg;base64,${jpeg}`],
    ["an empty answer", "", null],
    ["null", null, null],
    ["not base64", "!!!", "data:image/png;base64,!!!"],
  ])("%s", (_name, answer, address) => {
    expect(pictureAddress(answer)).toBe(address);
  });
});

describe("profile icon cache", () => {
  test("two callers of one account share one request, and the answer is cached", async () => {
    const { load, pending } = manualLoad();
    const cache = new ProfileIconCache(load);
    const first = cache.get("auth|1");
    const second = cache.get("auth|1");
    expect(pending).toHaveLength(1);
    pending[0]!.resolve(jpeg);
    expect(await first).toEqual({ source: `data:image/jpeg;base64,${jpeg}`, error: null });
    expect(await second).toEqual(await first);
    expect((await cache.get("auth|1")).source).toBe(`data:image/jpeg;base64,${jpeg}`);
    expect(pending).toHaveLength(1);
    // Another account asks on its own.
    void cache.get("default");
    expect(pending).toHaveLength(2);
  });

  test("a dropped entry is asked again", async () => {
    const { load, pending } = manualLoad();
    const cache = new ProfileIconCache(load);
    const first = cache.get("auth|1");
    pending[0]!.resolve(png);
    await first;
    cache.drop("auth|1");
    expect(cache.cached("auth|1")).toBeNull();
    const second = cache.get("auth|1");
    expect(pending).toHaveLength(2);
    pending[1]!.resolve(jpeg);
    expect((await second).source).toBe(`data:image/jpeg;base64,${jpeg}`);
  });

  test("an empty answer or a failure gives no picture, is not cached, and keeps the error", async () => {
    const { load, pending } = manualLoad();
    const cache = new ProfileIconCache(load);
    const empty = cache.get("auth|1");
    pending[0]!.resolve("");
    expect(await empty).toEqual({ source: null, error: null });
    const failed = cache.get("auth|1");
    expect(pending).toHaveLength(2);
    pending[1]!.reject(new Error("no database"));
    const result = await failed;
    expect(result.source).toBeNull();
    expect(result.error).toEqual(new Error("no database"));
    void cache.get("auth|1");
    expect(pending).toHaveLength(3);
  });
});
