"use client";
// The picture-in-picture model for a page or window: made on mount, opened (refresh, status,
// events) and closed on unmount. Outside the shell the simulated back-end learns the
// picture-in-picture commands before the first call.
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { subscribe } from "../shell/bridge/bridge";
import { safeLogError } from "../shell/bridge/errors";
import { bridgeDeps, simulatedOnce } from "./deps";
import { createPipModel, type PipActions, type PipDeps, type PipState, type PipStore } from "./pipModel";

const pipReady = simulatedOnce(() => import("./simulatedPip").then((m) => m.registerPipCommands()));

export function pipDeps(): PipDeps {
  return {
    ...bridgeDeps(pipReady),
    listen: (event, handler) =>
      subscribe(
        event,
        (e) => handler(e.payload),
        (error) => safeLogError(`failed to listen for ${event}: ${String(error)}`),
      ),
    storage: typeof localStorage === "undefined" ? null : localStorage,
  };
}

export function usePipModel(
  make: () => PipStore = () => createPipModel(pipDeps()),
): PipState & { actions: PipActions } {
  const [store] = useState(make);
  useEffect(() => {
    store.getState().actions.open();
    return () => store.getState().actions.close();
  }, [store]);
  return useStore(store);
}
