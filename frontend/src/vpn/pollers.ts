// The three VPN pollers of the window that holds the poll: server pings while disconnected,
// interface counters while connected, and the public addresses. Each runs one request at a time;
// every loop carries a run number and ends when a newer run starts or its view goes.
import { useEffect, useRef } from "react";
import { flushSync } from "react-dom";
import type { ServerEntry } from "../contract/vpn_servers";
import { serverListMismatch } from "../contract/vpn_servers";
import { invoke, subscribe } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import { afterNextPaint } from "../shell/frameAligned";
import { useOption } from "../shell/options/OptionsStateProvider";
import type { VpnState } from "./state";

export interface PollerDurations {
  interfaceAfterMs: number;
  ipRequestDelayMs: number;
  ipPollMs: number;
}
export const pollerDurations: PollerDurations = { interfaceAfterMs: 1000, ipRequestDelayMs: 250, ipPollMs: 5000 };

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Calls `call` again `gapMs()` after each settles while `current()` holds; the gap is read after
// each call so an interval of 0 ends the loop.
export async function pollLoop(
  call: () => Promise<unknown>,
  gapMs: () => number,
  current: () => boolean,
  onError: (e: unknown) => void,
): Promise<void> {
  while (current()) {
    try {
      await call();
    } catch (error) {
      if (current()) onError(error);
    }
    const gap = gapMs();
    if (!current() || gap <= 0) return;
    await sleep(gap);
  }
}

export const isServerList = (v: unknown): v is ServerEntry[] => Array.isArray(v) && serverListMismatch(v) === null;

export interface ServerListSteps {
  // Renders the list.
  apply(list: ServerEntry[]): void;
  // Shows the list's pings in the rows already there and says whether it did (see PingStore).
  showPings?(list: ServerEntry[]): boolean;
  // Runs the callback once the frame that shows those pings is painted.
  afterPaint(callback: () => void): void;
}

// Takes each new list. One that only brings new pings for the rows shown is shown in two steps:
// the rows paint the pings at once and the list (its new order) is rendered after that frame, so
// re-sorting never holds the new pings back; any other list is rendered at once. A later list
// supersedes one still waiting.
export function serverListReceiver(steps: ServerListSteps): (list: ServerEntry[]) => void {
  let latest = 0;
  return (list) => {
    const id = ++latest;
    if (steps.showPings?.(list) === true) steps.afterPaint(() => id === latest && steps.apply(list));
    else steps.apply(list);
  };
}

// `server_list_updated` replaces the list; pings are refreshed every `vpnServerRefreshInterval`
// seconds (0: never) while this window polls and the tunnel is down. With `showPings`, a refresh
// of pings alone reaches the rows before the list is rendered again.
export function useVpnServerPingPoller(
  allowed: boolean,
  active: boolean,
  setServers: (list: ServerEntry[]) => void,
  showPings?: (list: ServerEntry[]) => boolean,
): void {
  const visible = useNativeWindowVisible();
  const interval = useOption("vpnServerRefreshInterval");
  const setter = useRef(setServers);
  setter.current = setServers;
  const pings = useRef(showPings);
  pings.current = showPings;
  useEffect(() => {
    const receive = serverListReceiver({
      // Rendered at once rather than in a later task, so what it shows reaches the next frame.
      apply: (list) => flushSync(() => setter.current(list)),
      showPings: (list) => pings.current?.(list) ?? false,
      afterPaint: afterNextPaint,
    });
    return subscribe("server_list_updated", (e) => {
      if (Array.isArray(e.payload)) receive(e.payload as ServerEntry[]);
    });
  }, []);
  const run = useRef(0);
  useEffect(() => {
    const id = ++run.current;
    if (!allowed || active || !visible || !(interval > 0)) return;
    void pollLoop(
      () => invoke("refresh_server_pings"),
      () => interval * 1000,
      () => run.current === id,
      (error) => safeLogError(`[useVpnServerPingPoller] refresh_server_pings failed: ${errorText(error)}`),
    );
    return () => {
      run.current++;
    };
  }, [allowed, active, visible, interval]);
}

// Counters while connected: `request_interface_details` 1 s after each settles; the answers come
// as `interface_data`. A null answer (the tunnel just went down) counts as done.
export function useVpnInterfacePoller(
  allowed: boolean,
  active: boolean,
  durations: PollerDurations = pollerDurations,
): void {
  const visible = useNativeWindowVisible();
  const run = useRef(0);
  useEffect(() => {
    const id = ++run.current;
    if (!allowed || !active || !visible) return;
    void pollLoop(
      () => invoke("request_interface_details"),
      () => durations.interfaceAfterMs,
      () => run.current === id,
      (error) => safeLogError(`[useVpnInterfacePoller] request_interface_details failed: ${errorText(error)}`),
    );
    return () => {
      run.current++;
    };
  }, [allowed, active, visible, durations]);
}

// `vpn_ip_updated` [address, isVpn] on a state; nothing before the first state exists.
export function applyIpUpdated(state: VpnState | null, payload: unknown): VpnState | null {
  if (state === null || !Array.isArray(payload) || payload.length < 2) return null;
  const [address, isVpn] = payload as [unknown, unknown];
  if (address !== null && typeof address !== "string") return null;
  return isVpn === true ? { ...state, public_ip: address } : { ...state, private_ip: address };
}

// `get_public_ip` one call at a time; a request made while one runs is remembered (one) and
// started when it ends.
export class IpRequester {
  private running = false;
  private wanted = false;
  constructor(
    private readonly call: () => Promise<unknown>,
    private readonly onError: (e: unknown) => void,
  ) {}

  request(): Promise<void> {
    if (this.running) {
      this.wanted = true;
      return Promise.resolve();
    }
    return this.drain();
  }

  // Resolves when this request (and any remembered one) has ended.
  private async drain(): Promise<void> {
    this.running = true;
    try {
      do {
        this.wanted = false;
        try {
          await this.call();
        } catch (error) {
          if (errorText(error) !== "routing_deferred") this.onError(error);
        }
      } while (this.wanted);
    } finally {
      this.running = false;
    }
  }

  get busy(): boolean {
    return this.running;
  }
}

export function useVpnIpLoader(
  shouldPoll: boolean,
  state: VpnState | null,
  setState: (update: (s: VpnState | null) => VpnState | null) => void,
  enabled = true,
  durations: PollerDurations = pollerDurations,
): void {
  const visible = useNativeWindowVisible();
  const requester = useRef<IpRequester | null>(null);
  requester.current ??= new IpRequester(
    () => invoke("get_public_ip"),
    (error) => safeLogError(`[useVpnIpLoader] get_public_ip failed: ${errorText(error)}`),
  );
  const setter = useRef(setState);
  setter.current = setState;
  useEffect(
    () =>
      subscribe("vpn_ip_updated", (e) => {
        setter.current((s) => applyIpUpdated(s, e.payload) ?? s);
      }),
    [],
  );
  const active = state?.active === true;
  // 250 ms after the view opens and after `active` changes; a newer request replaces the pending one.
  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => void requester.current?.request(), durations.ipRequestDelayMs);
    return () => clearTimeout(timer);
  }, [enabled, active, durations]);
  const run = useRef(0);
  useEffect(() => {
    const id = ++run.current;
    if (!enabled || !active || !shouldPoll || !visible) return;
    void (async () => {
      await sleep(durations.ipPollMs);
      await pollLoop(
        () => requester.current!.request(),
        () => durations.ipPollMs,
        () => run.current === id,
        () => {},
      );
    })();
    return () => {
      run.current++;
    };
  }, [enabled, active, shouldPoll, visible, durations]);
}
