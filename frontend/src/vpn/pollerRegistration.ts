// Which window polls the VPN back-end: each view registers a component id ("main", "tray",
// "vpn-settings") and the back-end names the one active poller through `vpn_polling_changed`.
// Jobs of one component id run strictly one after another (a register and the release that
// cancels it never overlap). A register job subscribes once, fetches the generation once and
// registers, retrying with a wait of 1 s doubling to 30 s; its cancel queues the release of the
// subscription and, when a registration succeeded, `unregister_vpn_poller` with the same
// generation, retried with the same back-off until it goes through.
import { useEffect, useState } from "react";
import { invoke, listen, type Release } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";

export const firstRetryMs = 1000;
export const maxRetryMs = 30000;

export interface RegistrationDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { payload: unknown }) => void): Promise<Release>;
  log(line: string): void;
  // Resolves after `ms`, or at once when `signal` aborts.
  wait(ms: number, signal?: AbortSignal): Promise<void>;
}

export function abortableWait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done);
  });
}

export const bridgeRegistrationDeps: RegistrationDeps = {
  invoke: (command, args) => invoke(command, args),
  listen: (event, handler) => listen(event, handler),
  log: (line) => safeLogError(line),
  wait: abortableWait,
};

// component id -> the tail of its job queue; dropped when its last job ends.
const queueById = new Map<string, Promise<void>>();

export function enqueue(componentId: string, job: () => Promise<void>): Promise<void> {
  const previous = queueById.get(componentId) ?? Promise.resolve();
  const run = previous.then(job, job).catch(() => {});
  queueById.set(componentId, run);
  void run.then(() => {
    if (queueById.get(componentId) === run) queueById.delete(componentId);
  });
  return run;
}

export const pendingQueues = (): number => queueById.size;

const tag = "[useVpnPollerRegistration]";

// Starts one registration of `componentId`; `onActive` receives the active poller (null for
// none). The returned function cancels it.
export function startRegistration(
  componentId: string,
  onActive: (active: string | null) => void,
  deps: RegistrationDeps,
): () => void {
  const abort = new AbortController();
  let release: Release | null = null;
  let generation: number | null = null;
  let registered = false;

  const backoff = async (delay: number) => {
    await deps.wait(delay, abort.signal);
    return Math.min(maxRetryMs, delay * 2);
  };

  void enqueue(componentId, async () => {
    let delay = firstRetryMs;
    while (!abort.signal.aborted) {
      try {
        release ??= await deps.listen("vpn_polling_changed", (e) => {
          if (!abort.signal.aborted) onActive(typeof e.payload === "string" ? e.payload : null);
        });
        if (abort.signal.aborted) return;
        generation ??= Number(await deps.invoke("get_vpn_poller_generation", { componentId }));
        if (abort.signal.aborted) return;
        await deps.invoke("register_vpn_poller", { componentId, generation });
        registered = true;
        return;
      } catch (error) {
        if (abort.signal.aborted) return;
        deps.log(`${tag} register ${componentId} failed: ${errorText(error)}`);
        onActive(null);
        delay = await backoff(delay);
      }
    }
  });

  return () => {
    if (abort.signal.aborted) return;
    abort.abort();
    onActive(null);
    void enqueue(componentId, async () => {
      if (release) {
        try {
          await release();
        } catch (error) {
          deps.log(`${tag} unlisten(vpn_polling_changed) failed: ${errorText(error)}`);
        }
        release = null;
      }
      if (!registered) return;
      let delay = firstRetryMs;
      for (;;) {
        try {
          await deps.invoke("unregister_vpn_poller", { componentId, generation });
          return;
        } catch (error) {
          deps.log(`${tag} unregister ${componentId} failed: ${errorText(error)}`);
          await deps.wait(delay);
          delay = Math.min(maxRetryMs, delay * 2);
        }
      }
    });
  };
}

// Whether this view is the active poller: registered while `enabled` and the window is shown.
export function useVpnPollerRegistration(
  componentId: string,
  enabled = true,
  deps: RegistrationDeps = bridgeRegistrationDeps,
): boolean {
  const visible = useNativeWindowVisible();
  const [active, setActive] = useState<string | null>(null);
  const running = enabled && visible;
  useEffect(() => {
    if (!running) return;
    return startRegistration(componentId, setActive, deps);
  }, [componentId, running, deps]);
  return running && active === componentId;
}
