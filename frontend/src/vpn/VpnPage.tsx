"use client";
// The VPN page of the main window: the command bar (status, addresses, routing, connect), the
// server panel and the traffic and connection cards. It polls as "main" while it holds the poll.
import { ActionIcon, Button, Loader, Tooltip } from "@mantine/core";
import { useRouter, useSearchParams } from "next/navigation";
import { useLingui } from "@lingui/react";
import { memo, Suspense, useCallback, useEffect, useMemo, useReducer, useState } from "react";
import type { AuthProfile } from "../contract/auth";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { invoke } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useStableHandler } from "../shell/kit/useStableHandler";
import { useOptionsDispatch, useOptionsState } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { DotPattern } from "../background/DotPattern";
import { useInstalledGames } from "../live-boost/games";
import { GameModeDialog, type GameModeDialogProps } from "./GameModeDialog";
import { GameModeRequests } from "./gameMode";
import { CopyAddressButton, IpVisibilityToggle } from "./AddressControls";
import { signIn } from "../account/AccountControl";
import { FallbackNotice } from "./FallbackNotice";
import { handshakeNoticeName, useVpnMessages } from "./messages";
import { useVpnCommandsReady } from "./ready";
import { connectButton, connectButtonLabels, loadErrorText, routing } from "./page";
import { useVpnPollerRegistration } from "./pollerRegistration";
import { PingStore } from "./pingStore";
import { isServerList, useVpnInterfacePoller, useVpnIpLoader, useVpnServerPingPoller } from "./pollers";
import { ServerPanel } from "./ServerPanel";
import { findGroup, gameModeView, withShownPings } from "./servers";
import { toggleConnection } from "./serverSwitch";
import { useServerSwitch } from "./useServerSwitch";
import {
  errorNotice,
  log,
  RefreshIcon,
  successNotice,
  useAutomaticChoice,
  usePeerCounters,
  usePingsRefresh,
  useSplitTunnelUpdates,
  useUserLoads,
} from "./shared";
import { splitTunnelAnswer } from "./splitTunnelApply";
import {
  asVpnState,
  dismissibleNetworkEvent,
  masked,
  networkEventText,
  pingText,
  splitTunnelCounts,
  splitTunnelSummary,
  statusLabel,
  statusLabelNames,
  type VpnState,
} from "./state";
import { TrafficCard } from "./TrafficCard";
import { addReading, emptyTraffic, type Traffic } from "./traffic";
import css from "./vpn.module.css";

export function VpnPage() {
  useLingui();
  // The view reads the address's query ("?gameMode=true"), which a static page only knows once shown.
  return useVpnCommandsReady() ? (
    <Suspense fallback={<Centred />}>
      <VpnView />
    </Suspense>
  ) : (
    <Centred />
  );
}

function Centred() {
  return (
    <div className={css.centred} data-vpn-view="loading">
      <Loader />
    </div>
  );
}

type StateSetter = (update: (s: VpnState | null) => VpnState | null) => void;

function VpnView() {
  const options = useOptionsState();
  const dispatch = useOptionsDispatch();
  const router = useRouter();
  const { authState } = useGlobalState();
  const sub = (authState as AuthProfile | null)?.sub ?? null;

  const [state, setStateRaw] = useState<VpnState | null>(null);
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [listLoaded, setListLoaded] = useState(false);
  const [query, setQuery] = useState("");
  const [loading, setLoading] = useState(true);
  // The failure itself: its text is made at render, in the language shown.
  const [error, setError] = useState<{ cause: unknown } | null>(null);
  const [traffic, setTraffic] = useState<Traffic>(emptyTraffic);
  const [localPick, setLocalPick] = useState<number | null>(null);
  const setState: StateSetter = setStateRaw;

  const serverSwitch = useServerSwitch(state, errorNotice, log);

  // Loading: each load has a sequence number and the user it was made for.
  const { begin } = useUserLoads(sub);
  const load = useCallback(async () => {
    const current = begin();
    setLoading(true);
    try {
      const value = await invoke("get_vpn_state");
      if (!current()) return;
      setStateRaw((s) => asVpnState(value) ?? s);
      try {
        const list = await invoke("load_server_list");
        if (!current()) return;
        setServers((shown) => (isServerList(list) ? withShownPings(list, shown) : []));
        setListLoaded(true);
        setError(null);
      } catch (e) {
        if (!current()) return;
        console.warn("Failed to load server list:", e);
        log(`[VpnPage] load_server_list failed: ${errorText(e)}`);
        setError({ cause: e });
      }
    } catch (e) {
      if (current()) console.warn("Failed to load VPN data:", e);
    } finally {
      if (current()) setLoading(false);
    }
  }, [begin]);
  useEffect(() => {
    setServers([]);
    setListLoaded(false);
    setError(null);
    void load();
  }, [sub, load]);

  // Split tunnelling: the fallback notice's retry takes its answers before anything else.
  const { updates, updating, latestOptions, fallbackRetry } = useSplitTunnelUpdates(options, state);

  // Game Mode: the dialog opens from its button or from "?gameMode=true" once the games have
  // loaded; the address then drops the query, so a reload does not reopen it.
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [gameModeOpen, setGameModeOpen] = useState(false);
  const games = useInstalledGames();
  const gameModeRequests = useMemo(
    () =>
      new GameModeRequests({
        options: () => latestOptions.current,
        write: (key, value) => writeOption(dispatch, key, value as never),
        update: (config) => updates.update(config),
        closeDialog: () => setGameModeOpen(false),
        notifyError: errorNotice,
        notifySuccess: successNotice,
        log,
        changed: redraw,
      }),
    [dispatch, updates, latestOptions],
  );
  const search = useSearchParams();
  const gameModeAsked = search.get("gameMode") === "true";
  useEffect(() => {
    if (!gameModeAsked || games.isLoading) return;
    setGameModeOpen(true);
    const rest = new URLSearchParams(search);
    rest.delete("gameMode");
    router.replace(rest.size > 0 ? `/vpn?${rest}` : "/vpn");
  }, [gameModeAsked, games.isLoading, router, search]);

  const resetTraffic = useCallback(() => setTraffic(emptyTraffic), []);
  useVpnMessages((s) => setStateRaw(s), {
    onResetBandwidth: resetTraffic,
    onHandshakeError: (code) => errorNotice(textOf(handshakeNoticeName(code))),
    onCriticalError: () => errorNotice(textOf("vpnNoticeCriticalError")),
    onSuspendedTeardown: () => errorNotice(textOf("vpnNoticeSuspendedTeardown")),
    onNetworkChanged: () => errorNotice(textOf("vpnNoticeNetworkChanged")),
    onSplitTunnelUpdated: (payload) => {
      const answer = splitTunnelAnswer("split_tunnel_updated", payload);
      if (!fallbackRetry.settle(answer.requestId, true)) gameModeRequests.settle(answer.requestId, true);
    },
    onSplitTunnelError: (payload) => {
      const answer = splitTunnelAnswer("split_tunnel_error", payload);
      if (!fallbackRetry.settle(answer.requestId, false)) gameModeRequests.settle(answer.requestId, false);
      errorNotice(answer.text ?? textOf("stErrorGeneric"));
    },
  });

  const active = state?.active === true;
  const shouldPoll = useVpnPollerRegistration("main");
  const onServers = useCallback((list: ServerEntry[]) => {
    setServers(list);
    setListLoaded(true);
  }, []);
  const [pings] = useState(() => new PingStore());
  const showPings = useCallback((list: ServerEntry[]) => pings.showPingsOf(list), [pings]);
  useVpnServerPingPoller(shouldPoll, active, onServers, showPings);
  useVpnInterfacePoller(shouldPoll, active);
  useVpnIpLoader(shouldPoll, state, setState);

  // Traffic: samples while connected, cleared when the connection starts or ends.
  useEffect(() => resetTraffic(), [active, resetTraffic]);
  usePeerCounters(active, (c) => setTraffic((t) => addReading(t, c.rx, c.tx, performance.now())));

  const hidden = options.hideSensitiveVpnInfo;
  const gameMode = gameModeView(servers, state, options, hidden);
  const automatic = options.vpnSelectAutomatic;
  // The local pick wins over the stored one; a stored null (automatic chosen elsewhere) drops it.
  useEffect(() => {
    if (options.selectedVpnServer === null) setLocalPick(null);
  }, [options.selectedVpnServer]);
  const selectedId = localPick ?? options.selectedVpnServer;
  const choice = useAutomaticChoice(
    { servers, selectedId, options, recommendedIds: gameMode.recommendedIds, loaded: listLoaded },
    dispatch,
  );

  const lna = options.vpnLocalNetworkAccess;
  const chooseServer = (group: ServerGroup) => {
    if (group.id === selectedId && !automatic) return;
    setLocalPick(group.id);
    void serverSwitch.switchServer(group, state, setState, lna);
  };
  const chooseAutomatic = () => void serverSwitch.switchToAutomatic(choice.target?.group ?? null, state, setState, lna);
  const toggle = () =>
    void toggleConnection(
      state,
      choice.resolved?.group ?? null,
      lna,
      {
        invoke: (cmd, args) => invoke(cmd, args ?? {}),
        notifyError: errorNotice,
        log,
        beforeConnect: (g) => writeOption(dispatch, "selectedVpnServer", g.id),
      },
      "VpnPage",
    );
  const { refreshing, refresh: refreshPings } = usePingsRefresh("[VpnPage]");
  // One identity each, so the memoised parts of the page skip the renders of a new list.
  const onRefresh = useStableHandler(() => void refreshPings());
  const onOpenSettings = useStableHandler(() => router.push("/settings/vpn"));
  const onCloseGameMode = useStableHandler(() => setGameModeOpen(false));
  const onChooseGame = useStableHandler((game: Parameters<GameModeDialogProps["onChoose"]>[0]) => {
    if (!updating) gameModeRequests.activate(game);
  });
  const onTurnOffGameMode = useStableHandler(() => gameModeRequests.deactivate(gameMode.active));
  // The event stays in every window (the tray too) until it is put away here; the answer is the
  // state's change event.
  const onDismissEvent = useStableHandler(() => {
    invoke("clear_network_event").catch((error: unknown) =>
      log(`failed to clear the network event: ${errorText(error)}`),
    );
  });

  if (loading) return <Centred />;
  const button = connectButton(state, choice.resolved !== null);
  const connect = <ConnectControl button={button} onClick={toggle} />;
  if (error !== null) {
    const showStatus = state !== null && (state.active || state.cleanup_required);
    return (
      <div className={css.errorView} data-vpn-view="error">
        <h2 className={css.errorHeading}>{textOf("vpnUnavailable")}</h2>
        <p className={css.errorText}>{loadErrorText(error.cause)}</p>
        {showStatus && (
          <div className={css.errorStatus}>
            <span className={css.statusSmall}>{statusLabel(state)}</span>
            {networkEventText(state.network_event) && (
              <span className={css.muted}>{networkEventText(state.network_event)}</span>
            )}
            {connect}
          </div>
        )}
        {/* Signed out, loading again cannot help: the way on is signing in. */}
        {sub === null ? (
          <Button onClick={signIn}>{textOf("accountSignIn")}</Button>
        ) : (
          <Button variant="default" onClick={() => void load()}>
            {textOf("vpnRetry")}
          </Button>
        )}
      </div>
    );
  }

  const ipHidden = hidden || options.hideMyIpAddress;
  const connecting = state?.changing === true && !state.active;
  const routed = routing({
    state,
    gameName: active ? gameMode.appliedGameName : gameMode.active ? gameMode.gameName : null,
    gameIcon: options.splitTunnelApps[0]?.icon ?? null,
    splitTunnelEnabled: options.splitTunnelEnabled,
    splitTunnelMode: options.splitTunnelMode,
    summary: splitTunnelSummary(
      options.gameModeGameName,
      active ? (state?.split_tunnel_mode ?? null) : options.splitTunnelMode,
    ),
    counts: splitTunnelCounts(state ?? {}),
  });
  const event = networkEventText(state?.network_event);
  const resolvedGroup = choice.resolved?.group ?? null;
  const changing = state?.changing === true;
  const selected = findGroup(servers, selectedId);

  return (
    <div className={css.page} data-vpn-view="main">
      <CommandBar>
        <div className={css.statusBlock}>
          <h1
            className={`${css.status} ${connecting ? css.shimmer : ""}`}
            data-state={active ? "connected" : "disconnected"}
          >
            {statusLabelNames.map((n) => (
              <span key={n} aria-hidden className={css.reserve}>
                {textOf(n)}
              </span>
            ))}
            <span className={css.shown} data-field="status">
              {state ? statusLabel(state) : textOf("vpnStatusDisconnected")}
            </span>
          </h1>
          <div className={css.eventSlot}>
            {event && (
              <div className={css.eventCard} role="note">
                <Icon name="info" size={15} />
                <span>{event}</span>
                {dismissibleNetworkEvent(state?.network_event) && (
                  <ActionIcon
                    variant="subtle"
                    color="gray"
                    size="sm"
                    aria-label={textOf("vpnDismissEvent")}
                    onClick={onDismissEvent}
                  >
                    <Icon name="close" size={12} />
                  </ActionIcon>
                )}
              </div>
            )}
          </div>
        </div>
        <div className={css.addresses}>
          <div className={css.address}>
            <span className={css.label}>{textOf("vpnYourIp")}</span>
            <span className={css.mono} data-field="your-ip">
              {state?.private_ip ? (
                masked(state.private_ip, ipHidden)
              ) : (
                <span className={css.shimmer}>{textOf("vpnLoadingIp")}</span>
              )}
            </span>
            <CopyAddressButton value={state?.private_ip ?? null} label={textOf("vpnCopyYourIp")} />
          </div>
          <div className={css.address}>
            <span className={css.label}>{textOf("vpnVpnIp")}</span>
            <span className={`${css.mono} ${active ? css.success : ""}`} data-field="vpn-ip">
              {active ? masked(state?.public_ip, ipHidden) : textOf("vpnNotConnected")}
            </span>
            <CopyAddressButton
              value={active ? (state?.public_ip ?? null) : null}
              label={textOf("vpnCopyVpnIp")}
              disabled={!active}
            />
            <IpVisibilityToggle />
          </div>
          <div className={css.address}>
            <span className={css.label}>{textOf("vpnRouting")}</span>
            <RoutingField kind={routed.kind} label={routed.label} tooltip={routed.tooltip} gameIcon={routed.gameIcon} />
          </div>
        </div>
        <div className={css.controls}>
          {connect}
          <Button variant="default" disabled={changing} onClick={chooseAutomatic}>
            {textOf("vpnAuto")}
          </Button>
          <Button
            variant={gameMode.active ? "light" : "default"}
            leftSection={<Icon name="gamepad" size={16} />}
            onClick={() => setGameModeOpen(true)}
            data-action="game-mode"
            data-active={gameMode.active || undefined}
          >
            {textOf(gameMode.active ? "vpnGameModeOn" : "vpnGameMode")}
          </Button>
          <RefreshPingsButton refreshing={refreshing} disabled={refreshing || changing} onRefresh={onRefresh} />
          <SettingsButton onOpen={onOpenSettings} />
        </div>
      </CommandBar>
      {state?.split_tunnel_fallback && (
        <FallbackNotice
          fallback={state.split_tunnel_fallback}
          retrying={fallbackRetry.retrying}
          disabled={!active || changing || updating}
          onRetry={() => fallbackRetry.retry()}
        />
      )}
      <GameModeDialog
        opened={gameModeOpen}
        onClose={onCloseGameMode}
        games={games.games}
        loading={games.isLoading}
        activePath={gameMode.active ? options.selectedGamePreset : null}
        updating={updating}
        onChoose={onChooseGame}
        onTurnOff={onTurnOffGameMode}
      />
      <div className={css.workspace}>
        <ServerPanel
          servers={servers}
          pings={pings}
          query={query}
          onQuery={setQuery}
          hidden={hidden}
          favourites={options.favoritedVpnServers}
          onFavourites={(list) => writeOption(dispatch, "favoritedVpnServers", list)}
          selectedId={automatic ? null : (selected?.group.id ?? selectedId)}
          recommendedIds={gameMode.recommendedIds}
          automatic={automatic}
          disabled={changing}
          onChoose={chooseServer}
          onAutomatic={chooseAutomatic}
        />
        <div className={css.metrics}>
          <TrafficCard traffic={traffic} connected={active} hidden={hidden} />
          <div className={css.card} data-card="connection">
            <h3 className={css.cardTitle}>{textOf("vpnConnection")}</h3>
            <div className={css.metricRow}>
              <span className={css.label}>{textOf("vpnServer")}</span>
              <span className={css.metricValue} data-field="server">
                {resolvedGroup ? masked(resolvedGroup.city, hidden) : textOf("vpnNoValue")}
              </span>
              <span className={css.muted}>{textOf(active ? "vpnStatusConnected" : "vpnNotConnectedLine")}</span>
            </div>
            <div className={css.metricRow}>
              <span className={css.label}>{textOf("vpnServerLatency")}</span>
              <span className={css.metricValue} data-field="latency">
                {pingText(resolvedGroup?.rtt_ping ?? null, hidden, textOf("vpnNoValue"))}
              </span>
              <span className={css.muted}>{textOf("vpnLastMeasured")}</span>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

// The command bar's parts with a tooltip, rendered again only when what they show changes (a
// tooltip's positioning compares its options on every render).
const RoutingField = memo(function RoutingField({
  kind,
  label,
  tooltip,
  gameIcon,
}: {
  kind: string;
  label: string;
  tooltip: string;
  gameIcon: string | null;
}) {
  return (
    <Tooltip label={tooltip} withArrow>
      <span className={css.routing} data-field="routing" data-kind={kind}>
        {kind === "game" ? (
          gameIcon ? (
            <img src={gameIcon} alt="" width={16} height={16} />
          ) : (
            <Icon name="gamepad" size={16} />
          )
        ) : kind === "split" ? (
          <Icon name="filter" size={16} />
        ) : null}
        {label}
      </span>
    </Tooltip>
  );
});

const RefreshPingsButton = memo(function RefreshPingsButton({
  refreshing,
  disabled,
  onRefresh,
}: {
  refreshing: boolean;
  disabled: boolean;
  onRefresh: () => void;
}) {
  useLingui();
  return (
    <Tooltip label={textOf("vpnRefreshPings")} withArrow>
      <ActionIcon
        variant="default"
        size="lg"
        aria-label={textOf("vpnRefreshPings")}
        disabled={disabled}
        onClick={onRefresh}
      >
        <RefreshIcon refreshing={refreshing} size={18} />
      </ActionIcon>
    </Tooltip>
  );
});

const SettingsButton = memo(function SettingsButton({ onOpen }: { onOpen: () => void }) {
  useLingui();
  return (
    <Tooltip label={textOf("vpnSettings")} withArrow>
      <ActionIcon variant="default" size="lg" aria-label={textOf("vpnSettings")} onClick={onOpen}>
        <Icon name="settings" size={18} />
      </ActionIcon>
    </Tooltip>
  );
});

function CommandBar({ children }: { children: React.ReactNode }) {
  const [hover, setHover] = useState(false);
  return (
    <section className={css.commandBar} onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
      <div className={`${css.pattern} ${hover ? css.patternShown : ""}`} aria-hidden>
        {hover && <DotPattern mode="crossfade" animated embedded />}
      </div>
      <div className={css.commandContent}>{children}</div>
    </section>
  );
}

function ConnectControl({ button, onClick }: { button: ReturnType<typeof connectButton>; onClick: () => void }) {
  return (
    <Button
      className={css.connect}
      variant={button.primary ? "filled" : "default"}
      disabled={button.disabled}
      aria-label={button.progress ?? undefined}
      onClick={onClick}
      data-action="connect"
    >
      <span className={css.reserveGrid}>
        {connectButtonLabels.map((n) => (
          <span key={n} aria-hidden className={css.reserve}>
            {textOf(n)}
          </span>
        ))}
        <span className={css.shown}>{button.progress ? <Loader size="xs" color="currentColor" /> : button.label}</span>
      </span>
    </Button>
  );
}
