// The dashboard's runtime sources, tied to the page's life: the two actors, the recommended
// profiles and the tear-down view over the active-game context.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import {
  BackgroundIsolationSource,
  ServiceControlSource,
  type BackgroundIsolationState,
  type ServiceControlState,
} from "../runtime/actors";
import { realRuntimeBridge } from "../runtime/bridge";
import { RecommendedProfilesSource, type RecommendedProfilesState } from "../runtime/recommended";
import { TeardownView, type TeardownInput, type TeardownShown } from "../runtime/teardown";

interface Source<S> {
  mount(): unknown;
  unmount(): void;
  subscribe(o: () => void): () => void;
  snapshot(): S;
}

function useSource<S, T extends Source<S>>(make: () => T & Source<S>): [T, S] {
  const [source] = useState(make);
  useEffect(() => {
    void source.mount();
    return () => source.unmount();
  }, [source]);
  return [source, useSyncExternalStore(source.subscribe, source.snapshot, source.snapshot)];
}

// The two background actors, followed while the calling view is mounted.
export function useActorSources() {
  const connection = useServiceConnection();
  const [isolationSource, backgroundIsolation] = useSource<BackgroundIsolationState, BackgroundIsolationSource>(
    () => new BackgroundIsolationSource(realRuntimeBridge),
  );
  const [, serviceControl] = useSource<ServiceControlState, ServiceControlSource>(
    () => new ServiceControlSource(realRuntimeBridge),
  );
  useEffect(() => {
    isolationSource.setConnection(connection);
  }, [isolationSource, connection]);
  return { backgroundIsolation, serviceControl };
}

export function useRuntimeSources(gameKeys: readonly string[], recommendationsOn: boolean) {
  const { backgroundIsolation, serviceControl } = useActorSources();
  const [recommendedSource, recommendations] = useSource<RecommendedProfilesState, RecommendedProfilesSource>(
    () => new RecommendedProfilesSource(realRuntimeBridge),
  );
  const keyText = [...gameKeys].sort().join("\u0000");
  useEffect(() => {
    recommendedSource.setInputs(keyText === "" ? [] : keyText.split("\u0000"), recommendationsOn);
  }, [recommendedSource, keyText, recommendationsOn]);
  return { backgroundIsolation, serviceControl, recommendations };
}

const sameInput = (a: TeardownInput, b: TeardownInput) =>
  a.enabled === b.enabled &&
  a.games === b.games &&
  a.boostStates === b.boostStates &&
  a.serviceControl === b.serviceControl &&
  a.backgroundIsolation === b.backgroundIsolation;

// The view follows its inputs in the same render, so a change paints in one pass; its timers
// (settling, the longest tear-down, recent stamps expiring) render again when they fire.
export function useTeardownView(input: TeardownInput): TeardownShown {
  const [, setTick] = useState(0);
  const [view] = useState(() => new TeardownView(input, () => setTick((t) => t + 1)));
  const last = useRef(input);
  if (!sameInput(last.current, input)) {
    last.current = input;
    view.update(input, false);
  }
  useEffect(() => () => view.dispose(), [view]);
  return view.view();
}
