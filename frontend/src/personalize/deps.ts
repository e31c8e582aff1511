// What the personalise page's stores reach the world through: the bridge (outside the shell, the
// simulated back-end, which learns the personalise commands before the first call), the log,
// notices and timers. The tool panels' stores live as long as the page's store.
import { notifications } from "@mantine/notifications";
import { invoke, shellBridge } from "../shell/bridge/bridge";
import { safeLogError } from "../shell/bridge/errors";
import type { NoticeKind, PersonalizeDeps } from "./store";

const noticeColour: Record<NoticeKind, string> = { success: "green", error: "red", warning: "yellow" };

let simulatedReady: Promise<void> | null = null;
const ready = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerPersonalizeCommands());
  return simulatedReady;
};

export function personalizeDeps(): PersonalizeDeps {
  return {
    invoke: async (command, args) => {
      await ready();
      return invoke(command, args);
    },
    log: (line) => safeLogError(line),
    notify: (kind, text) => notifications.show({ color: noticeColour[kind], message: text }),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    now: () => performance.now(),
  };
}

// One value per page store and key, made on first use (a panel's cache survives switching
// categories and is dropped with the page).
const cachesByPage = new WeakMap<object, Map<string, unknown>>();
export function pageCached<T>(page: object, key: string, make: () => T): T {
  let cache = cachesByPage.get(page);
  if (!cache) cachesByPage.set(page, (cache = new Map()));
  if (!cache.has(key)) cache.set(key, make());
  return cache.get(key) as T;
}
