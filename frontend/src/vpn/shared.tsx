"use client";
// What the VPN page and the tray's VPN window both do: notices and the log, loads that belong to
// one signed-in user, the split-tunnel updates with the fallback notice's retry, the automatic
// server choice and its option write, the peer counters of the running tunnel, and the ping
// refresh with its spinning icon, and the names of the server list's blocks.
import { notifications } from "@mantine/notifications";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import type { OptionsRecord } from "../contract/options";
import type { ServerEntry } from "../contract/vpn_servers";
import { invoke, subscribe } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { writeOption, type OptionsDispatch } from "../shell/options/store";
import { countryName } from "./countryNames";
import { useFallbackRetry } from "./FallbackNotice";
import { automaticChoice, automaticWrite, type AutomaticChoice, type ServerBlock } from "./servers";
import { configFrom, SplitTunnelUpdates } from "./splitTunnel";
import type { VpnState } from "./state";
import { peerCounters } from "./traffic";
import css from "./shared.module.css";

// How long the refresh button stays busy after the back-end took a ping refresh.
export const pingsRefreshHoldMs = 1000;

export const errorNotice = (message: string) => notifications.show({ color: "red", message });
export const successNotice = (message: string) => notifications.show({ color: "green", message });
export const log = (line: string) => safeLogError(line);

// Loads made for the signed-in user `sub`: `begin` starts one and answers whether it is still the
// latest for the same user (a newer load, or another user signed in, makes its answers stale).
export function useUserLoads(sub: string | null): { user: RefObject<string | null>; begin: () => () => boolean } {
  const sequence = useRef(0);
  const user = useRef(sub);
  user.current = sub;
  const begin = useCallback(() => {
    const mine = ++sequence.current;
    const forUser = user.current;
    return () => sequence.current === mine && user.current === forUser;
  }, []);
  return { user, begin };
}

// The split-tunnel updates of the window, and the fallback notice's retry of the stored settings.
export function useSplitTunnelUpdates(options: OptionsRecord, state: VpnState | null) {
  const updates = useMemo(() => new SplitTunnelUpdates((cmd, args) => invoke(cmd, args)), []);
  const updating = useSyncExternalStore(updates.subscribe, updates.snapshot, updates.snapshot).loading;
  const latestOptions = useRef(options);
  latestOptions.current = options;
  const fallbackRetry = useFallbackRetry(
    {
      update: () => updates.update(configFrom(latestOptions.current)),
      onSuccess: () => successNotice(textOf("stUpdateSucceeded")),
      onFailure: () => errorNotice(textOf("stUpdateFailed")),
      log,
    },
    Boolean(state?.split_tunnel_fallback),
  );
  return { updates, updating, latestOptions, fallbackRetry };
}

// The server the connection uses, picked by the selection or automatically; once the list is
// loaded, the automatic pick is stored as "automaticSelectedVpnServer".
export function useAutomaticChoice(
  input: {
    servers: ServerEntry[];
    selectedId: number | null;
    options: OptionsRecord;
    recommendedIds: readonly number[];
    loaded: boolean;
  },
  dispatch: OptionsDispatch,
): AutomaticChoice {
  const { servers, selectedId, options, loaded } = input;
  const automatic = options.vpnSelectAutomatic;
  const choice = automaticChoice({
    list: servers,
    selectedVpnServer: selectedId,
    automatic,
    automaticSelectedVpnServer: options.automaticSelectedVpnServer,
    hidden: options.hideSensitiveVpnInfo,
    recommendedIds: input.recommendedIds,
  });
  const autoWrite = loaded ? automaticWrite(choice, automatic, options.automaticSelectedVpnServer, servers) : null;
  useEffect(() => {
    if (autoWrite !== null) writeOption(dispatch, "automaticSelectedVpnServer", autoWrite);
  }, [autoWrite, dispatch]);
  return choice;
}

// The running tunnel's byte counters from "interface_data", while connected.
export function usePeerCounters(active: boolean, onCounters: (counters: { rx: number; tx: number }) => void): void {
  const connected = useRef(active);
  connected.current = active;
  const sink = useRef(onCounters);
  sink.current = onCounters;
  useEffect(
    () =>
      subscribe("interface_data", (e) => {
        const c = connected.current ? peerCounters(e.payload) : null;
        if (c) sink.current(c);
      }),
    [],
  );
}

// Asks the back-end to measure the pings again; `refreshing` holds for `pingsRefreshHoldMs` after.
export function usePingsRefresh(tag: string): { refreshing: boolean; refresh: () => Promise<void> } {
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await invoke("refresh_server_pings");
    } catch (e) {
      log(`${tag} refresh_server_pings failed: ${errorText(e)}`);
    }
    setTimeout(() => setRefreshing(false), pingsRefreshHoldMs);
  };
  return { refreshing, refresh };
}

// The refresh icon, turning while a refresh is going on.
export function RefreshIcon({ refreshing, size }: { refreshing: boolean; size: number }) {
  return (
    <span className={refreshing ? css.spin : undefined} style={{ display: "inline-flex" }}>
      <Icon name="refresh" size={size} />
    </span>
  );
}

// A block of the server list: its key among the blocks, its name for tests (data-block) and its heading.
export const blockKey = (b: ServerBlock) => (b.kind === "country" ? `country-${b.entry.id}` : b.kind);
export const blockName = (b: ServerBlock) => (b.kind === "country" ? b.entry.name : b.kind);
export const blockTitle = (b: ServerBlock) =>
  b.kind === "recommended"
    ? textOf("vpnGameModeRecommended")
    : b.kind === "favourites"
      ? textOf("vpnFavorites")
      : countryName(b.entry);
