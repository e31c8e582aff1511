import { describe, expect, test } from "vitest";
import { isDowngrade, UpdatePrompt, type DownloadEvent, type PromptEffects, type UpdateOffer } from "./updatePrompt";

function harness(offerVersion: string | null = "1.2.2") {
  const calls: string[] = [];
  const headers: Record<string, string>[] = [];
  let release: (() => void) | null = null;
  const offer = (): UpdateOffer => ({
    version: offerVersion!,
    currentVersion: "1.2.3",
    body: "notes",
    download: async (on: (e: DownloadEvent) => void) => {
      on({ event: "Started", data: { contentLength: 200 } });
      on({ event: "Progress", data: { chunkLength: 50 } });
      await new Promise<void>((r) => (release = r));
      on({ event: "Progress", data: { chunkLength: 150 } });
      on({ event: "Finished" });
    },
    install: async () => void calls.push("install"),
  });
  const fx: PromptEffects = {
    invoke: async (c) => {
      calls.push(c);
      return c === "update_token" ? "tok" : null;
    },
    checkForUpdate: async (h) => {
      headers.push(h);
      return offerVersion ? offer() : null;
    },
    language: async () => "en-US",
    relaunch: async () => void calls.push("relaunch"),
    newRequestId: () => "0d6f3c3e-8b0a-4c1e-9d7e-2f9a5b1c4d3e",
    log: (l) => calls.push(l),
    offerShown: () => calls.push("offerShown"),
  };
  return { prompt: new UpdatePrompt(fx), fx, calls, headers, finishDownload: () => release?.() };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("update prompt", () => {
  test("the check sends the headers and each counter and branch pair checks once", async () => {
    const h = harness();
    await h.prompt.check(1, "stable");
    await h.prompt.check(1, "stable");
    expect(h.headers).toEqual([
      {
        "x-branch": "stable",
        "x-rid": "0d6f3c3e-8b0a-4c1e-9d7e-2f9a5b1c4d3e",
        "x-update-token": "tok",
        "x-application": "vexa_app",
        "x-vexa-language": "en-US",
      },
    ]);
    await h.prompt.check(1, "nightly");
    expect(h.headers.map((x) => x["x-branch"])).toEqual(["stable", "nightly"]);
    expect(h.calls).toContain("offerShown");
  });

  test("a check says what it came to: an offer, no update, a failure, or no check at all", async () => {
    const found = harness();
    expect(await found.prompt.check(1, "stable")).toBe("offer");
    expect(await found.prompt.check(1, "stable")).toBe("skipped");
    expect(await found.prompt.check(0, "stable")).toBe("skipped");
    expect(await harness(null).prompt.check(1, "stable")).toBe("none");
    const failing = harness();
    const broken = new UpdatePrompt({
      ...failing.fx,
      checkForUpdate: async () => Promise.reject(new Error("offline")),
    });
    expect(await broken.check(2, "stable")).toBe("failed");
  });

  test("download then pre_update, install and relaunch, with progress", async () => {
    const h = harness();
    await h.prompt.check(1, "stable");
    const run = h.prompt.start();
    await tick();
    expect(h.prompt.store.getState()).toMatchObject({ phase: "downloading", progress: 25 });
    h.finishDownload();
    await run;
    expect(h.calls.slice(-3)).toEqual(["pre_update", "install", "relaunch"]);
  });

  test("a failed install gives back what pre_update took down", async () => {
    const h = harness();
    await h.prompt.check(1, "stable");
    const offer = h.prompt.store.getState().offer!;
    offer.install = async () => {
      h.calls.push("install");
      throw new Error("signature refused");
    };
    const run = h.prompt.start();
    await tick();
    h.finishDownload();
    await run;
    expect(h.calls.filter((c) => ["pre_update", "install", "update_failed", "relaunch"].includes(c))).toEqual([
      "pre_update",
      "install",
      "update_failed",
    ]);
    expect(h.prompt.store.getState()).toMatchObject({ installing: false, phase: "idle" });
  });

  test("closing during the download never installs; a later Update downloads again", async () => {
    const h = harness();
    await h.prompt.check(1, "stable");
    const run = h.prompt.start();
    await tick();
    h.prompt.close();
    expect(h.prompt.store.getState().offer).toBeNull();
    h.finishDownload();
    await run;
    expect(h.calls).not.toContain("pre_update");
    expect(h.calls).not.toContain("install");
    await h.prompt.check(2, "stable");
    const again = h.prompt.start();
    await tick();
    expect(h.prompt.store.getState().phase).toBe("downloading");
    h.finishDownload();
    await again;
    expect(h.calls).toContain("install");
  });

  test("counter raises during a download are deferred and dropped when not older than the counter", async () => {
    const h = harness();
    await h.prompt.check(1, "stable");
    const run = h.prompt.start();
    await tick();
    await h.prompt.check(2, "stable");
    await h.prompt.check(3, "stable");
    expect(h.headers).toHaveLength(1);
    h.prompt.close();
    h.finishDownload();
    await run;
    expect(h.prompt.takeDeferred(3)).toBe(false);
  });

  test("downgrade by semantic version, clean else coerce; unreadable counts as update", () => {
    expect(isDowngrade("1.2.3", "1.2.2")).toBe(true);
    expect(isDowngrade("v1.2.3", "1.2.10")).toBe(false);
    expect(isDowngrade("1.2.3 (debug)", "1.2")).toBe(true);
    expect(isDowngrade("1.2.3", "banana")).toBe(false);
  });
});
