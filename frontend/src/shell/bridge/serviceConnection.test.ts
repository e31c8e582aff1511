import { afterAll, describe, expect, test } from "vitest";
import { activate, type LanguageCode } from "../i18n/catalogue";
import { optimizerFailureToast, ServiceConnectionMachine, ToastDeduplicator } from "./serviceConnection";

afterAll(() => activate("en"));

function machine() {
  let now = 0;
  const toasts: number[] = [];
  const log: string[] = [];
  const m = new ServiceConnectionMachine({ log: (l) => log.push(l), toast: () => toasts.push(now), now: () => now });
  return { m, toasts, log, advance: (ms: number) => (now += ms) };
}

describe("service connection", () => {
  test("the page's first connection shows no toast, a later one shows one", () => {
    const { m, toasts, advance } = machine();
    m.initial(false);
    m.changed(true);
    expect(toasts).toEqual([]);
    advance(5000);
    expect(m.changed(false)).toMatchObject({ status: "reconnecting", reconnectAttempts: 1 });
    expect(m.changed(true)).toMatchObject({ status: "connected", reconnectAttempts: 0 });
    expect(toasts).toEqual([5000]);
  });

  test("reconnections within 3000 ms show one toast", () => {
    const { m, toasts, advance, log } = machine();
    m.initial(true);
    for (let i = 0; i < 3; i++) {
      m.changed(false);
      m.changed(true);
      advance(1000);
    }
    expect(toasts).toEqual([0]);
    expect(log.filter((l) => l === "Service connected")).toHaveLength(3);
    advance(3000);
    m.changed(false);
    m.changed(true);
    expect(toasts).toHaveLength(2);
  });

  test("a disconnect outside connected changes nothing", () => {
    const { m, log } = machine();
    m.initial(false);
    expect(m.changed(false)).toMatchObject({ status: "disconnected", reconnectAttempts: 0 });
    expect(log).toEqual([]);
  });

  test("the toast is in the language active when the connection comes back", async () => {
    let now = 0;
    const shown: string[] = [];
    const m = new ServiceConnectionMachine({ log: () => {}, toast: (t) => shown.push(t), now: () => now });
    m.initial(true);
    const languages: [LanguageCode, string][] = [
      ["de", "Dienst verbunden"],
      ["fr", "Service connecté"],
      ["uk", "Службу підключено"],
      ["en", "Service connected"],
    ];
    // One page, its language switched between reconnections.
    for (const [code] of languages) {
      await activate(code);
      now += 5000;
      m.changed(false);
      m.changed(true);
    }
    expect(shown).toEqual(languages.map(([, text]) => text));
  });

  test("a failed subscription completes the first check and stays disconnected", () => {
    const { m, log } = machine();
    expect(m.initial(null, "bridge closed")).toMatchObject({ status: "disconnected", initialCheckComplete: true });
    expect(log).toEqual(["ServiceConnection: failed to listen for connection events: bridge closed"]);
  });
});

describe("optimizer failure toasts", () => {
  test("marked, restore-point and repeated payloads get none", () => {
    let now = 0;
    const toasts = new ToastDeduplicator(() => now);
    const marked = { operation: "run", message_id: "ERROR_A", severity: "error", technical_details: "" };
    const shown = new Set<unknown>([marked]);
    expect(optimizerFailureToast(marked, shown, toasts)).toBeNull();
    const restore = { ...marked, technical_details: "restore_points_unavailable" };
    expect(optimizerFailureToast(restore, shown, toasts)).toBeNull();
    const a = { ...marked };
    expect(optimizerFailureToast(a, shown, toasts)).toBe("ERROR_A");
    expect(optimizerFailureToast({ ...a }, shown, toasts)).toBeNull();
    expect(optimizerFailureToast({ ...a, severity: "warning" }, shown, toasts)).toBe("ERROR_A");
    now = 3000;
    expect(optimizerFailureToast({ ...a }, shown, toasts)).toBe("ERROR_A");
  });
});
