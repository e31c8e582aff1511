"use client";
// The option store of this window's page tree; renders nothing until the options are loaded.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { OptionsRecord } from "../../contract/options";
import { errorDetail, safeLogError } from "../bridge/errors";
import { activateForOption, hasActiveLanguage, translate } from "../i18n/catalogue";
import { ids } from "../../i18n/ids";
import { createOptionsStore, dispatcherFor, followOptionChanges, loadOptions, type OptionsDispatch, type OptionsStore } from "./store";

const StoreContext = createContext<OptionsStore | null>(null);

const languages = {
  activateForOption,
  text: (english: string) => (hasActiveLanguage() && english ? translate(ids.optionsLoadFailed) : null),
};

export function OptionsStateProvider({ children }: { children: ReactNode }) {
  const [store] = useState(createOptionsStore);
  const loaded = useStore(store, (s) => s.loaded);
  useEffect(() => {
    const stop = followOptionChanges(store, (language) => {
      activateForOption(language).catch((error: unknown) =>
        safeLogError(`Failed to activate localization: ${errorDetail(error)}`),
      );
    });
    if (!store.getState().loaded) void loadOptions(store, languages);
    return stop;
  }, [store]);
  return <StoreContext.Provider value={store}>{loaded ? children : null}</StoreContext.Provider>;
}

function useOptionsStore(hook: string): OptionsStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error(`${hook} must be used within a OptionsStateProvider`);
  return store;
}

export function useOptionsState(): OptionsRecord {
  return useStore(useOptionsStore("useOptionsState"), (s) => s.options);
}

export function useOptionsDispatch(): OptionsDispatch {
  const store = useOptionsStore("useOptionsDispatch");
  const [dispatch] = useState(() => dispatcherFor(store));
  return dispatch;
}

export function useOptionsLoadError(): string | null {
  return useStore(useOptionsStore("useOptionsLoadError"), (s) => s.loadError);
}
