import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RecommendedProfilesSource, requestKey } from "./recommended";
import { ScriptedBridge } from "./scriptedBridge";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());
const flush = () => vi.advanceTimersByTimeAsync(0);
const masks = {
  masks: [{ maskKind: "cpu_set", mask: "ff", label: "Default", isDefault: true, threadCount: 8, description: "" }],
};

test("the request key: sorted keys joined by NUL, then U+0001 and the revision; empty for no keys", () => {
  expect(requestKey(["b", "a"], 3)).toBe("a\u0000b\u00013");
  expect(requestKey([], 3)).toBe("");
});

test("the listener is tried three times 200 ms apart; after the third failure its error is the source's, and the request still goes out", async () => {
  const bridge = new ScriptedBridge().answer("get_recommended_profiles_batch", () => ({ profiles: { a: masks } }));
  bridge.listenFailures = 3;
  const source = new RecommendedProfilesSource(bridge);
  source.mount();
  source.setInputs(["a"], true);
  await vi.advanceTimersByTimeAsync(399);
  expect(bridge.sent("get_recommended_profiles_batch")).toBe(0);
  expect(source.snapshot().isLoading).toBe(true);
  await vi.advanceTimersByTimeAsync(1);
  expect(bridge.sent("get_recommended_profiles_batch")).toBe(1);
  expect(source.snapshot()).toMatchObject({ isLoading: false, error: null, profilesByGameKey: { a: masks } });

  const failing = new ScriptedBridge().answer("get_recommended_profiles_batch", () => ({ profiles: {} }));
  failing.listenFailures = 3;
  const alone = new RecommendedProfilesSource(failing);
  alone.mount();
  alone.setInputs([], true);
  await vi.advanceTimersByTimeAsync(400);
  expect(alone.snapshot().error).toBe("listen refused");
});

test("an answer for inputs that changed is dropped; an event asks again; a failure leaves an empty map with its text; off, nothing loads", async () => {
  const bridge = new ScriptedBridge();
  const source = new RecommendedProfilesSource(bridge);
  source.mount();
  source.setInputs(["a"], true);
  await flush();
  const first = bridge.take("get_recommended_profiles_batch");
  source.setInputs(["a", "b"], true);
  first.resolve({ profiles: { a: masks } });
  await flush();
  expect(source.snapshot()).toMatchObject({ isLoading: true, profilesByGameKey: {} });
  const second = bridge.take("get_recommended_profiles_batch");
  expect(second.args).toEqual({ games: ["a", "b"] });
  second.resolve({ profiles: { b: masks } });
  await flush();
  expect(source.snapshot()).toMatchObject({ isLoading: false, profilesByGameKey: { b: masks } });

  bridge.send("recommended_profiles_changed");
  expect(source.snapshot().isLoading).toBe(true);
  bridge.take("get_recommended_profiles_batch").reject(new Error("core director busy"));
  await flush();
  expect(source.snapshot()).toEqual({ profilesByGameKey: {}, isLoading: false, error: "core director busy" });

  source.setInputs(["a", "b"], false);
  expect(source.snapshot()).toEqual({ profilesByGameKey: {}, isLoading: false, error: null });
  bridge.send("recommended_profiles_changed");
  expect(bridge.held).toHaveLength(0);
});
