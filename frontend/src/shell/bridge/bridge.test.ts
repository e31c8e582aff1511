import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, settle } from "../testing/fakeBridge";
import { convertFileSrc, inShell, invoke, reloadText, subscribe } from "./bridge";
import { errorDetail, logInvokeFailure, safeLogError } from "./errors";

describe("bridge", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  test("a subscription released before it resolved releases itself once it resolves", async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const release = subscribe("option_changed", (e) => seen.push(e.payload));
    release();
    await settle();
    expect(bridge.listenerCount("option_changed")).toBe(0);
    bridge.deliver("option_changed", { key: "language", value: "English" });
    expect(seen).toEqual([]);
  });

  test("a released subscription gets no more events", async () => {
    const bridge = installFakeBridge();
    const seen: unknown[] = [];
    const release = subscribe("system_update", (e) => seen.push(e.payload));
    await settle();
    bridge.deliver("system_update", 1);
    release();
    await settle();
    bridge.deliver("system_update", 2);
    expect(seen).toEqual([1]);
    expect(bridge.listenerCount("system_update")).toBe(0);
  });

  test("a command's rejection is passed on unchanged", async () => {
    installFakeBridge().answer("connect", () => {
      throw "no_nodes";
    });
    await expect(invoke("connect")).rejects.toBe("no_nodes");
  });

  test("the window layer asks for a reload when the bridge appears after its first use", () => {
    removeFakeBridge();
    expect(inShell()).toBe(false);
    globalThis.__VEXA_BRIDGE__ = { label: "main" } as never;
    expect(() => inShell()).toThrow(reloadText);
  });
});

describe("log bridge", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  test("a failing log_message falls back to the console", async () => {
    const bridge = installFakeBridge().answer("log_message", () => {
      throw "closed";
    });
    const console_ = vi.spyOn(console, "error").mockImplementation(() => {});
    safeLogError("boom");
    await settle();
    expect(console_).toHaveBeenCalledWith("boom", "safeLogError: invoke(log_message) failed:", "closed");
    expect(bridge.calls).toHaveLength(1);
  });

  test("a bridge that throws on the call attempt never escapes", () => {
    globalThis.__VEXA_BRIDGE__ = {
      label: "main",
      invoke: () => {
        throw new Error("gone");
      },
    } as never;
    const console_ = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => safeLogError("boom")).not.toThrow();
    return settle().then(() => expect(console_.mock.calls[0]?.[0]).toBe("boom"));
  });

  const rendered: [string, unknown, string][] = [
    ["error without stack", Object.assign(new TypeError("bad"), { stack: "" }), "TypeError: bad"],
    ["text", "no_nodes", "no_nodes"],
    ["object", { code: 1 }, '{"code":1}'],
    ["number", 5, "5"],
    [
      "unrenderable",
      {
        toJSON: () => {
          throw new Error("x");
        },
      },
      "Unknown error (failed to format)",
    ],
  ];
  test.each(rendered)("invoke failure of a %s", async (_name, error, text) => {
    expect(errorDetail(error)).toBe(text);
    const bridge = installFakeBridge();
    logInvokeFailure("set_flag", error);
    await settle();
    expect(bridge.logged()).toEqual([`invoke("set_flag") failed: ${text}`]);
  });
});

describe("local file paths", () => {
  afterEach(removeFakeBridge);

  test("outside the shell a path is unchanged; inside it goes through the asset scheme", () => {
    const path = "C:\\Users\\me\\AppData\\Local\\VexaDigital\\assets\\font one.ttf";
    expect(convertFileSrc(path)).toBe(path);
    installFakeBridge();
    expect(convertFileSrc(path)).toBe(`vexa-asset://localhost/${encodeURIComponent(path)}`);
  });
});
