"use client";
// The picture-in-picture model for a page or window: made on mount, opened (refresh, status,
// events) and closed on unmount. Outside the shell the simulated back-end learns the
// picture-in-picture commands before the first call.
import { notifications } from "@mantine/notifications";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { invoke, shellBridge, subscribe } from "../shell/bridge/bridge";
import { safeLogError } from "../shell/bridge/errors";
import { createPipModel, type PipActions, type PipDeps, type PipState, type PipStore } from "./pipModel";

let simulatedReady: Promise<void> | null = null;
const ready = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulatedPip").then((m) => m.registerPipCommands());
  return simulatedReady;
};

const noticeColour = { success: "green", error: "red", warning: "yellow" } as const;

export function pipDeps(): PipDeps {
  return {
    invoke: async (command, args) => {
      await ready();
      return invoke(command, args);
    },
    log: (line) => safeLogError(line),
    notify: (kind, text) => notifications.show({ color: noticeColour[kind], message: text }),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    listen: (event, handler) => subscribe(event, (e) => handler(e.payload), (error) => safeLogError(`failed to listen for ${event}: ${String(error)}`)),
    storage: typeof localStorage === "undefined" ? null : localStorage,
  };
}

export function usePipModel(make: () => PipStore = () => createPipModel(pipDeps())): PipState & { actions: PipActions } {
  const [store] = useState(make);
  useEffect(() => {
    store.getState().actions.open();
    return () => store.getState().actions.close();
  }, [store]);
  return useStore(store);
}
