"use client";
// The option store of this window's page tree; renders nothing until the options are loaded.
// Components subscribe to the values they use (`useOption`, `useOptionValues`,
// `useOptionsSelector`), so a change of one option re-renders only the components that read it.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useStore } from "zustand";
import type { OptionKey, OptionsRecord } from "../../contract/options";
import { errorDetail, safeLogError } from "../bridge/errors";
import { activateForOption, hasActiveLanguage, translate } from "../i18n/catalogue";
import { windowTexts } from "../i18n/windowTexts";
import {
  createOptionsStore,
  dispatcherFor,
  followOptionChanges,
  loadOptions,
  sameFields,
  selectionOf,
  type OptionsDispatch,
  type OptionsStore,
} from "./store";

const StoreContext = createContext<OptionsStore | null>(null);

const languages = {
  activateForOption,
  text: (english: string) => (hasActiveLanguage() && english ? translate(windowTexts.optionsLoadFailed.id) : null),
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

// The whole record: re-renders on every change of any option. Prefer the hooks below.
export function useOptionsState(): OptionsRecord {
  return useStore(useOptionsStore("useOptionsState"), (s) => s.options);
}

// A value derived from the options; re-renders only when `equal` says the value changed, and then
// hands back the value it had before whenever `equal` holds, so derived objects keep their identity.
export function useOptionsSelector<T>(
  select: (options: OptionsRecord) => T,
  equal: (a: T, b: T) => boolean = Object.is,
): T {
  const store = useOptionsStore("useOptionsSelector");
  const committed = useRef<{ value: T } | null>(null);
  const snapshot = useMemo(() => selectionOf(store, select, equal, () => committed.current), [store, select, equal]);
  const value = useSyncExternalStore(store.subscribe, snapshot, snapshot);
  useEffect(() => {
    committed.current = { value };
  }, [value]);
  return value;
}

// One option's value.
export function useOption<K extends OptionKey>(key: K): OptionsRecord[K] {
  return useOptionsSelector(useCallback((options: OptionsRecord) => options[key], [key]));
}

// The named options as one object, which keeps its identity while none of them changes.
export function useOptionValues<K extends OptionKey>(...keys: K[]): Pick<OptionsRecord, K> {
  const list = keys.join("\n");
  const select = useCallback(
    (options: OptionsRecord) => {
      const picked = {} as Pick<OptionsRecord, K>;
      for (const key of list.split("\n") as K[]) picked[key] = options[key];
      return picked;
    },
    [list],
  );
  return useOptionsSelector(select, sameFields);
}

// Reads the newest options when called, without subscribing: for callbacks and effects that
// need the current value of an option but must not re-render when it changes.
export function useOptionsReader(): () => OptionsRecord {
  const store = useOptionsStore("useOptionsReader");
  return useCallback(() => store.getState().options, [store]);
}

export function useOptionsDispatch(): OptionsDispatch {
  const store = useOptionsStore("useOptionsDispatch");
  const [dispatch] = useState(() => dispatcherFor(store));
  return dispatch;
}

export function useOptionsLoadError(): string | null {
  return useStore(useOptionsStore("useOptionsLoadError"), (s) => s.loadError);
}
