"use client";
// The small VPN window of the tray icon: status and connection switch, the server picker with
// pings, the traffic and address of the running tunnel, and two ways into the main window. It
// polls as "tray" while it holds the poll (the main window's VPN page goes first).
import { useLingui } from "@lingui/react";
import { ActionIcon, Button, Loader, Switch, Tooltip, VisuallyHidden } from "@mantine/core";
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { flushSync } from "react-dom";
import type { AuthProfile } from "../contract/auth";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { DotPattern } from "../background/DotPattern";
import { invoke } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { frameAlignedInterval } from "../shell/frameAligned";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { i18n } from "../shell/i18n/catalogue";
import { useOptionsDispatch, useOptionsState } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { CopyAddressButton, IpVisibilityToggle } from "./AddressControls";
import { FallbackNotice } from "./FallbackNotice";
import { handshakeNoticeName, useVpnMessages } from "./messages";
import { loadErrorText } from "./page";
import { useVpnPollerRegistration } from "./pollerRegistration";
import { isServerList, useVpnInterfacePoller, useVpnIpLoader, useVpnServerPingPoller } from "./pollers";
import { useVpnCommandsReady } from "./ready";
import { findGroup, gameModeView, serverBlocks, toggleFavourite, withShownPings } from "./servers";
import { toggleConnection } from "./serverSwitch";
import { useServerSwitch } from "./useServerSwitch";
import {
  blockKey,
  blockName,
  blockTitle,
  errorNotice,
  log,
  RefreshIcon,
  useAutomaticChoice,
  usePeerCounters,
  usePingsRefresh,
  useSplitTunnelUpdates,
  useUserLoads,
} from "./shared";
import { splitTunnelAnswer } from "./splitTunnelApply";
import {
  asVpnState,
  cleanupButtonName,
  formatSize,
  hiddenStripMark,
  masked,
  pingColour,
  pingText,
  statusLabel,
  type VpnState,
} from "./state";
import { barShares, BarsStore, barTickMs, chooserContent, secondLine } from "./tray";
import css from "./tray.module.css";

const tag = "[vpn_tray]";

export function VpnTrayPage() {
  useLingui();
  return useVpnCommandsReady() ? (
    <TrayView />
  ) : (
    <div className={css.tray}>
      <Loader />
    </div>
  );
}

function TrayView() {
  // Texts are read while rendering: a language chosen in another window (its catalogue arriving
  // after the option) renders the tray again.
  useLingui();
  const options = useOptionsState();
  const dispatch = useOptionsDispatch();
  const { authState } = useGlobalState();
  const sub = (authState as AuthProfile | null)?.sub ?? null;
  const visible = useNativeWindowVisible();

  const [state, setState] = useState<VpnState | null>(null);
  const [servers, setServers] = useState<ServerEntry[]>([]);
  // The failure itself: its text is made at render, in the language shown.
  const [listError, setListError] = useState<{ cause: unknown } | null>(null);
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState(false);
  const [autoHover, setAutoHover] = useState(false);
  const [counters, setCounters] = useState<{ rx: number; tx: number } | null>(null);
  const chooser = useRef<HTMLButtonElement>(null);

  const serverSwitch = useServerSwitch(state, errorNotice, log);

  // Start and reload: for every signed-in user anew; a previous user's answers are dropped.
  const { user, begin } = useUserLoads(sub);
  const load = useCallback(async () => {
    const current = begin();
    setLoading(true);
    try {
      const list = await invoke("load_server_list");
      if (!current()) return;
      setServers((shown) => (isServerList(list) ? withShownPings(list, shown) : []));
      setListError(null);
    } catch (e) {
      if (!current()) return;
      log(`${tag} load_server_list failed: ${errorText(e)}`);
      setServers([]);
      setListError({ cause: e });
    } finally {
      if (current()) setLoading(false);
    }
  }, [begin]);
  useEffect(() => {
    setServers([]);
    setListError(null);
    const forUser = sub;
    invoke("get_vpn_state").then(
      (value) => {
        if (user.current === forUser) setState((s) => asVpnState(value) ?? s);
      },
      (e: unknown) => log(`${tag} get_vpn_state failed: ${errorText(e)}`),
    );
    void load();
  }, [sub, load, user]);

  const { updating, fallbackRetry } = useSplitTunnelUpdates(options, state);

  const bars = useMemo(() => new BarsStore(), []);
  const resetTraffic = useCallback(() => {
    setCounters(null);
    bars.reset();
  }, [bars]);
  useVpnMessages((s) => setState(s), {
    onResetBandwidth: resetTraffic,
    onHandshakeError: (code) => {
      log(`${tag} ${code}`);
      errorNotice(textOf(handshakeNoticeName(code)));
    },
    onCriticalError: () => {
      log(`${tag} critical error`);
      errorNotice(textOf("vpnNoticeCriticalError"));
    },
    onSuspendedTeardown: () => {
      log(`${tag} suspended teardown`);
      errorNotice(textOf("vpnNoticeSuspendedTeardown"));
    },
    onNetworkChanged: () => {
      log(`${tag} network changed`);
      errorNotice(textOf("vpnNoticeNetworkChanged"));
    },
    onSplitTunnelUpdated: (payload) =>
      void fallbackRetry.settle(splitTunnelAnswer("split_tunnel_updated", payload).requestId, true),
    onSplitTunnelError: (payload) => {
      const answer = splitTunnelAnswer("split_tunnel_error", payload);
      fallbackRetry.settle(answer.requestId, false);
      errorNotice(answer.text ?? textOf("stErrorGeneric"));
    },
  });

  const active = state?.active === true;
  const shouldPoll = useVpnPollerRegistration("tray");
  useVpnServerPingPoller(shouldPoll, active, setServers);
  useVpnInterfacePoller(shouldPoll, active);
  useVpnIpLoader(shouldPoll, state, setState);

  // Traffic: the last counters while connected; the bars tick while connected and shown.
  useEffect(() => {
    if (!active) resetTraffic();
  }, [active, resetTraffic]);
  const latestRx = useRef<number | null>(null);
  latestRx.current = counters?.rx ?? null;
  usePeerCounters(active, setCounters);
  useEffect(() => {
    if (!active || !visible) return;
    // Each tick renders the bars at once inside its frame, so the frame paints them; its rate is
    // over the time since the tick before (longer after frames stopped while the tray was covered).
    return frameAlignedInterval(
      (elapsedMs) => flushSync(() => bars.tick(latestRx.current, elapsedMs / 1000)),
      barTickMs,
    );
  }, [active, visible, bars]);

  // Escape closes the list and gives the focus back to its button.
  useEffect(() => {
    if (!expanded) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setExpanded(false);
      chooser.current?.focus();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [expanded]);

  const hidden = options.hideSensitiveVpnInfo;
  const ipHidden = hidden || options.hideMyIpAddress;
  const automatic = options.vpnSelectAutomatic;
  const gameMode = gameModeView(servers, state, options, hidden);
  const choice = useAutomaticChoice(
    {
      servers,
      selectedId: options.selectedVpnServer,
      options,
      recommendedIds: gameMode.recommendedIds,
      loaded: !loading && servers.length > 0,
    },
    dispatch,
  );

  const changing = state?.changing === true;
  const lna = options.vpnLocalNetworkAccess;
  const resolved = choice.resolved?.group ?? null;
  const picked = findGroup(servers, options.selectedVpnServer);
  const shown = automatic ? (choice.target ?? choice.resolved) : picked;
  const content = chooserContent(automatic, shown, hidden);
  const line = secondLine(state, gameMode.appliedGameName);
  const blocks = useMemo(
    () =>
      serverBlocks({
        list: servers,
        query: "",
        alphabetical: hidden,
        favourites: options.favoritedVpnServers,
        selectedId: automatic ? null : options.selectedVpnServer,
        recommendedIds: gameMode.recommendedIds,
      }),
    // The language too: the countries are ordered by the names it gives them.
    [
      servers,
      hidden,
      options.favoritedVpnServers,
      automatic,
      options.selectedVpnServer,
      gameMode.recommendedIds,
      i18n.locale,
    ],
  );
  const hasRows = blocks.some((b) => b.rows.length > 0);

  const toggle = () =>
    void toggleConnection(
      state,
      resolved,
      lna,
      { invoke: (cmd, args) => invoke(cmd, args ?? {}), notifyError: errorNotice, log },
      "vpn_tray",
    );
  const chooseAutomatic = () => {
    if (!automatic) void serverSwitch.switchToAutomatic(choice.target?.group ?? null, state, setState, lna);
  };
  const chooseRow = (group: ServerGroup) => {
    if (changing) return;
    setExpanded(false);
    chooser.current?.focus();
    if (automatic || group.id !== options.selectedVpnServer)
      void serverSwitch.switchServer(group, state, setState, lna);
  };
  const { refreshing, refresh: refreshPings } = usePingsRefresh(tag);
  const openMain = async (route: string) => {
    try {
      await invoke("open_main_window", { route });
    } catch (e) {
      log(`${tag} open_main_window ${route} failed: ${errorText(e)}`);
      errorNotice(textOf("vpnTrayOpenFailed"));
    }
  };

  const cleanup = state?.cleanup_required === true;
  const address = active ? state?.public_ip : state?.private_ip;

  return (
    <main className={css.tray} aria-label={textOf("vpnTrayTitle")} data-tray>
      {visible && (
        <div className={css.pattern} aria-hidden>
          <DotPattern mode="crossfade" animated embedded />
        </div>
      )}
      <header className={css.header}>
        <h1 className={css.title}>{textOf("vpnTrayTitle")}</h1>
      </header>

      <section className={css.status} data-state={active ? "connected" : "disconnected"}>
        <span className={css.shield} data-on={active || undefined}>
          <Icon name="shield" size={22} />
        </span>
        <div className={css.statusText}>
          <span className={css.statusLabel} data-field="status">
            {state ? statusLabel(state) : textOf("vpnTrayLoading")}
          </span>
          <span className={css.secondLine} data-field="second-line" data-warning={line.warning || undefined}>
            {line.text}
          </span>
        </div>
        {cleanup ? (
          <Button size="xs" variant="default" disabled={changing} onClick={toggle} data-action="cleanup">
            {textOf(cleanupButtonName(state!))}
          </Button>
        ) : (
          <Switch
            size="md"
            aria-label={textOf("vpnTrayToggle")}
            aria-busy={changing || undefined}
            checked={active}
            disabled={state === null || changing || (!active && resolved === null)}
            onChange={toggle}
            thumbIcon={changing ? <Loader size={10} /> : undefined}
          />
        )}
      </section>
      {state?.split_tunnel_fallback && (
        <FallbackNotice
          compact
          fallback={state.split_tunnel_fallback}
          retrying={fallbackRetry.retrying}
          disabled={!active || changing || updating}
          onRetry={() => fallbackRetry.retry()}
        />
      )}

      <section
        className={css.picker}
        role="group"
        aria-label={textOf("vpnTrayServerSelection")}
        data-expanded={expanded || undefined}
      >
        <div className={css.pickerHead}>
          <span className={css.label}>{textOf("vpnServer")}</span>
          <Tooltip label={textOf(refreshing ? "vpnTrayRefreshing" : "vpnRefreshPings")} withArrow>
            <ActionIcon
              variant="subtle"
              color="gray"
              size="sm"
              aria-label={textOf("vpnRefreshPings")}
              disabled={refreshing || changing}
              onClick={() => void refreshPings()}
            >
              <RefreshIcon refreshing={refreshing} size={14} />
            </ActionIcon>
          </Tooltip>
          <span role="status" className={css.srOnly}>
            {refreshing ? textOf("vpnTrayRefreshingPings") : ""}
          </span>
          <button
            type="button"
            className={css.auto}
            aria-pressed={automatic}
            disabled={changing || loading || !hasRows}
            onClick={chooseAutomatic}
            onPointerEnter={() => setAutoHover(true)}
            onPointerLeave={() => setAutoHover(false)}
          >
            {autoHover && (
              <span className={css.autoPattern} aria-hidden>
                <DotPattern mode="crossfade" animated embedded />
              </span>
            )}
            <span className={css.autoText}>{textOf("vpnAuto")}</span>
          </button>
        </div>
        <button
          ref={chooser}
          type="button"
          className={css.chooser}
          aria-expanded={expanded}
          disabled={changing}
          onClick={() => setExpanded((x) => !x)}
        >
          {/* Named "Choose server" and then what it shows, so the name holds the shown text. */}
          <VisuallyHidden>{textOf("vpnTrayChooseServer")}: </VisuallyHidden>
          <span className={css.chooserText}>
            <span className={css.chooserTitle} data-field="chooser-title">
              {content.title}
            </span>{" "}
            <span className={css.chooserSubtitle} data-field="chooser-subtitle">
              {content.subtitle}
            </span>
          </span>{" "}
          <span className={css.ping} data-colour={content.colour} data-field="chooser-ping">
            {content.ping}
          </span>
          <span className={`${css.chevron} ${expanded ? css.chevronOpen : ""}`}>
            <Icon name="chevronDown" size={16} />
          </span>
        </button>
        {listError !== null && (
          <div className={css.listError} role="alert">
            <span>{loadErrorText(listError.cause)}</span>
            <Button size="compact-xs" variant="default" disabled={loading || changing} onClick={() => void load()}>
              {textOf("vpnRetry")}
            </Button>
          </div>
        )}
      </section>

      {expanded ? (
        <section className={css.list} aria-label={textOf("vpnServers")} data-tray-list>
          {loading ? (
            <p className={css.muted}>{textOf("vpnTrayLoadingServers")}</p>
          ) : !hasRows && listError === null ? (
            <p className={css.muted}>{textOf("vpnTrayNoServers")}</p>
          ) : (
            blocks.map((b) => (
              <div key={blockKey(b)} className={css.block} data-block={blockName(b)}>
                <h2 className={css.blockHeading}>{blockTitle(b)}</h2>
                {b.rows.map((row) => {
                  const current = !automatic && row.group.id === options.selectedVpnServer;
                  const star = textOf(row.favourited ? "vpnTrayUnfavoriteCity" : "vpnTrayFavoriteCity", {
                    displayName: row.displayName,
                  });
                  return (
                    <div
                      key={`${b.kind}-${row.group.id}`}
                      className={css.row}
                      data-group={row.group.id}
                      data-selected={current || undefined}
                    >
                      <button
                        type="button"
                        className={css.star}
                        aria-label={star}
                        aria-pressed={row.favourited}
                        disabled={changing}
                        onClick={() =>
                          writeOption(
                            dispatch,
                            "favoritedVpnServers",
                            toggleFavourite(options.favoritedVpnServers, row.group.city),
                          )
                        }
                      >
                        <Icon name="star" size={14} style={row.favourited ? { fill: "currentColor" } : undefined} />
                      </button>
                      <button
                        type="button"
                        className={css.rowButton}
                        disabled={changing}
                        aria-current={current || undefined}
                        onClick={() => chooseRow(row.group)}
                      >
                        <span className={css.city}>{row.displayName}</span>
                        <span className={css.ping} data-colour={pingColour(row.group.rtt_ping, hidden)}>
                          {pingText(row.group.rtt_ping, hidden, textOf("vpnTrayUnknown"))}
                        </span>
                        <span className={css.check}>{current ? <Icon name="check" size={14} /> : null}</span>
                      </button>
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </section>
      ) : (
        <>
          {active && (
            <section className={css.traffic} aria-label={textOf("vpnTrayConnectionTraffic")}>
              <div className={css.totals}>
                <span>
                  <span className={css.label}>{textOf("vpnDownloaded")}</span>
                  <span className={css.value} data-field="downloaded">
                    {counters ? masked(formatSize(counters.rx), hidden) : "—"}
                  </span>
                </span>
                <span>
                  <span className={css.label}>{textOf("vpnUploaded")}</span>
                  <span className={css.value} data-field="uploaded">
                    {counters ? masked(formatSize(counters.tx), hidden) : "—"}
                  </span>
                </span>
              </div>
              <TrafficBars bars={bars} hidden={hidden} />
            </section>
          )}
          <section className={css.address} aria-label={textOf("vpnTrayCurrentIp")}>
            <span className={css.label}>{textOf(active ? "vpnVpnIp" : "vpnYourIp")}</span>
            {/* A long text ends in an ellipsis; the whole of it shows on hover (a hidden address stays hidden). */}
            <span
              className={css.value}
              data-field="address"
              title={address ? (ipHidden ? hiddenStripMark : address) : textOf("vpnTrayUnavailable")}
            >
              {address ? (ipHidden ? hiddenStripMark : address) : textOf("vpnTrayUnavailable")}
            </span>
            <IpVisibilityToggle />
            <CopyAddressButton value={address ?? null} label={textOf(active ? "vpnCopyVpnIp" : "vpnCopyYourIp")} />
          </section>
        </>
      )}

      <nav className={css.tools} aria-label={textOf("vpnTrayTools")}>
        <Button
          size="xs"
          variant={gameMode.active ? "light" : "default"}
          leftSection={<Icon name="gamepad" size={14} />}
          aria-label={textOf(gameMode.active ? "vpnGameModeOn" : "vpnGameMode")}
          onClick={() => void openMain("/vpn?gameMode=true")}
        >
          {textOf("vpnGameMode")}
        </Button>
        <Button
          size="xs"
          variant="default"
          leftSection={<Icon name="settings" size={14} />}
          onClick={() => void openMain("/settings/vpn")}
        >
          {textOf("vpnTraySettings")}
        </Button>
      </nav>
    </main>
  );
}

// The download-rate bars of the traffic strip: a tick renders only them.
const TrafficBars = memo(function TrafficBars({ bars, hidden }: { bars: BarsStore; hidden: boolean }) {
  const { values } = useSyncExternalStore(bars.subscribe, bars.snapshot, bars.snapshot);
  return (
    <div className={css.bars} data-bars aria-hidden>
      {barShares(values, hidden).map((share, i) => (
        <div key={i} style={{ height: `${(share * 100).toFixed(2)}%` }} />
      ))}
    </div>
  );
});
