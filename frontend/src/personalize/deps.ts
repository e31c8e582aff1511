// What the personalise page's stores reach the world through: the bridge (outside the shell, the
// simulated back-end, which learns the personalise commands before the first call), the log,
// notices and timers. The tool panels' stores live as long as the page's store.
import { notifications } from "@mantine/notifications";
import { invoke, shellBridge } from "../shell/bridge/bridge";
import { safeLogError } from "../shell/bridge/errors";
import type { NoticeKind, PersonalizeDeps } from "./store";

const noticeColour: Record<NoticeKind, string> = { success: "green", error: "red", warning: "yellow" };

// Outside the shell, `register` teaches the simulated back-end a set of commands, once, before the
// first call; inside it nothing waits.
export function simulatedOnce(register: () => Promise<void>): () => Promise<void> {
  let registered: Promise<void> | null = null;
  return () => (shellBridge() ? Promise.resolve() : (registered ??= register()));
}

// The bridge (after `ready`), the log, notices and timers.
export function bridgeDeps(ready: () => Promise<void>): Omit<PersonalizeDeps, "now"> {
  return {
    invoke: async (command, args) => {
      await ready();
      return invoke(command, args);
    },
    log: (line) => safeLogError(line),
    notify: (kind, text) => notifications.show({ color: noticeColour[kind], message: text }),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

const personalizeReady = simulatedOnce(() => import("./simulated").then((m) => m.registerPersonalizeCommands()));

export function personalizeDeps(): PersonalizeDeps {
  return { ...bridgeDeps(personalizeReady), now: () => performance.now() };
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
