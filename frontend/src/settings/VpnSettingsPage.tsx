"use client";
// The VPN settings page: general, privacy and advanced options, and the split-tunnel editor with
// its application picker. Every control writes an option at once; split-tunnel changes are
// applied to the back-end by themselves after a short pause (and at once when the page is left),
// and the page says whether they were accepted. Polls as "vpn-settings"; signed out it is
// replaced by the software settings page.
import { Switch } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from "react";
import type { OptionKey, OptionsRecord } from "../contract/options";
import { invoke } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch, useOptionsState } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { AppCatalogue } from "../vpn/appCatalogue";
import { AppPicker } from "../vpn/AppPicker";
import { useFallbackRetry } from "../vpn/FallbackNotice";
import { useVpnMessages } from "../vpn/messages";
import { useVpnPollerRegistration } from "../vpn/pollerRegistration";
import { useVpnCommandsReady } from "../vpn/ready";
import {
  addApp,
  configFrom,
  fingerprint,
  isGameModePreset,
  SplitTunnelUpdates,
  type OptionWrite,
} from "../vpn/splitTunnel";
import { AutoApply, realSchedule, splitTunnelAnswer } from "../vpn/splitTunnelApply";
import { SplitTunnelSettings, type InstalledGameEntry } from "../vpn/SplitTunnelSettings";
import type { VpnState } from "../vpn/state";
import { Choice, SettingsCard, SettingsRow, type RowIds } from "./rows";
import { isSignedIn } from "./SettingsFrame";
import { toggleWindowsStartup } from "../shell/options/windowsStartup";
import css from "./settings.module.css";

const errorToast = (message: string) => notifications.show({ color: "red", message });
const successToast = (message: string) => notifications.show({ color: "green", message });
const log = (line: string) => safeLogError(line);

export const signedOutRoute = "/settings/software";

export function VpnSettingsPage() {
  useLingui();
  const { authLoading, authState } = useGlobalState();
  const signedIn = isSignedIn(authState);
  const router = useRouter();
  const ready = useVpnCommandsReady();
  useEffect(() => {
    if (!authLoading && !signedIn) router.replace(signedOutRoute);
  }, [authLoading, signedIn, router]);
  if (authLoading || !signedIn || !ready) return null;
  return <VpnSettingsView />;
}

function RowSwitch({
  ids,
  checked,
  disabled,
  onToggle,
}: {
  ids: RowIds;
  checked: boolean;
  disabled?: boolean;
  onToggle(value: boolean): void;
}) {
  return (
    <Switch
      checked={checked}
      disabled={disabled}
      onChange={(e) => onToggle(e.currentTarget.checked)}
      aria-labelledby={ids.titleId}
      aria-describedby={ids.descriptionId}
    />
  );
}

const refreshIntervals = [0, 5, 15, 30, 60];
const intervalText = (n: number) => (n === 0 ? textOf("vsIntervalDisabled") : textOf("vsSeconds", { n }));

function GeneralCard({ changing }: { changing: boolean }) {
  const { vpnTray, vpnOnStartup, windowsStartup, vpnServerRefreshInterval } = useOptionValues(
    "vpnTray",
    "vpnOnStartup",
    "windowsStartup",
    "vpnServerRefreshInterval",
  );
  const dispatch = useOptionsDispatch();
  const onStartup = (value: boolean) => {
    writeOption(dispatch, "vpnOnStartup", value);
    if (!value || windowsStartup) return;
    void toggleWindowsStartup(true, {
      onSuccess: () => writeOption(dispatch, "windowsStartup", true),
      onFailure: () => {
        writeOption(dispatch, "vpnOnStartup", false);
        errorToast(textOf("vsStartupFailed"));
      },
    });
  };
  return (
    <SettingsCard title={textOf("vsGeneral")}>
      <SettingsRow title={textOf("vsTrayIcon")} description={textOf("vsTrayIconText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={vpnTray}
            disabled={changing}
            onToggle={(v) => writeOption(dispatch, "vpnTray", v)}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("vsOnStartup")} description={textOf("vsOnStartupText")}>
        {(ids) => <RowSwitch ids={ids} checked={vpnOnStartup} disabled={changing} onToggle={onStartup} />}
      </SettingsRow>
      <SettingsRow title={textOf("vsRefreshInterval")} description={textOf("vsRefreshIntervalText")}>
        {(ids) => (
          <Choice
            ids={ids}
            shown={intervalText(vpnServerRefreshInterval)}
            entries={refreshIntervals.map((n) => ({ value: String(n), label: intervalText(n) }))}
            current={String(vpnServerRefreshInterval)}
            onChoose={(v) => writeOption(dispatch, "vpnServerRefreshInterval", Number(v))}
          />
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

function PrivacyCard({ changing }: { changing: boolean }) {
  const { hideSensitiveVpnInfo, hideMyIpAddress } = useOptionValues("hideSensitiveVpnInfo", "hideMyIpAddress");
  const dispatch = useOptionsDispatch();
  return (
    <SettingsCard title={textOf("vsPrivacy")}>
      <SettingsRow title={textOf("vsHideSensitive")} description={textOf("vsHideSensitiveText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={hideSensitiveVpnInfo}
            disabled={changing}
            onToggle={(v) => writeOption(dispatch, "hideSensitiveVpnInfo", v)}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("vsHideIp")} description={textOf("vsHideIpText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={hideMyIpAddress}
            disabled={changing}
            onToggle={(v) => writeOption(dispatch, "hideMyIpAddress", v)}
          />
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

// The local network access line: what a cleanup or the running connection still does.
export function localNetworkAccessText(state: VpnState | null, option: boolean): string {
  const applied = state?.applied_local_network_access ?? null;
  if (state?.cleanup_required) {
    if (applied === null) return textOf("vsLnaCleanupUnknown");
    return textOf(applied ? "vsLnaCleanupAllowed" : "vsLnaCleanupBlocked");
  }
  if (state?.active && applied !== null && applied !== option) return textOf(applied ? "vsLnaAllows" : "vsLnaBlocks");
  return textOf("vsLnaText");
}

interface MenuChoice {
  value: number;
  label: string;
}
const ports = (): MenuChoice[] => [
  { value: 443, label: textOf("vsPortDefault") },
  ...[51820, 65142, 53, 123, 4500].map((value) => ({ value, label: String(value) })),
];
const keepAlives = (): MenuChoice[] => [
  { value: 25, label: textOf("vsKeepAliveDefault") },
  { value: 15, label: textOf("vsKeepAliveSeconds", { n: 15 }) },
  { value: 0, label: textOf("vsKeepAliveSeconds", { n: 0 }) },
];
const ackFrequencies = (): MenuChoice[] => [
  { value: 0, label: textOf("vsTcpAckDefault") },
  { value: 1, label: textOf("vsTcpAckImmediate") },
  { value: 2, label: textOf("vsTcpAckTwo") },
];

// The entry a stored value shows as: its own, else the fallback's (a port outside the first five
// shows as 4500, a keep-alive outside the list as 0s).
export function shownChoice(
  choices: MenuChoice[],
  value: number,
  fallback: number,
  among = choices.length,
): MenuChoice {
  return choices.slice(0, among).find((c) => c.value === value) ?? choices.find((c) => c.value === fallback)!;
}

function AdvancedCard({ state }: { state: VpnState | null }) {
  const options = useOptionValues(
    "vpnEndpointPort",
    "vpnLocalNetworkAccess",
    "vpnPersistentKeepalive",
    "vpnTcpAckFrequency",
  );
  const dispatch = useOptionsDispatch();
  const changing = state?.changing === true;
  const menu =
    (
      key: "vpnEndpointPort" | "vpnPersistentKeepalive" | "vpnTcpAckFrequency",
      choices: MenuChoice[],
      shown: MenuChoice,
    ) =>
    (ids: RowIds) => (
      <Choice
        ids={ids}
        shown={shown.label}
        entries={choices.map((c) => ({ value: String(c.value), label: c.label }))}
        current={String(shown.value)}
        disabled={changing}
        onChoose={(v) => writeOption(dispatch, key, Number(v))}
      />
    );
  const p = ports();
  const k = keepAlives();
  const a = ackFrequencies();
  return (
    <SettingsCard title={textOf("vsAdvanced")}>
      <SettingsRow title={textOf("vsLna")} description={localNetworkAccessText(state, options.vpnLocalNetworkAccess)}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={options.vpnLocalNetworkAccess}
            disabled={changing}
            onToggle={(v) => writeOption(dispatch, "vpnLocalNetworkAccess", v)}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("vsPort")} description={textOf("vsPortText")}>
        {menu("vpnEndpointPort", p, shownChoice(p, options.vpnEndpointPort, 4500, 5))}
      </SettingsRow>
      <SettingsRow title={textOf("vsKeepAlive")} description={textOf("vsKeepAliveText")}>
        {menu("vpnPersistentKeepalive", k, shownChoice(k, options.vpnPersistentKeepalive, 0))}
      </SettingsRow>
      <SettingsRow title={textOf("vsTcpAck")} description={textOf("vsTcpAckText")}>
        {menu("vpnTcpAckFrequency", a, shownChoice(a, options.vpnTcpAckFrequency, 0))}
      </SettingsRow>
    </SettingsCard>
  );
}

function VpnSettingsView() {
  const options = useOptionsState();
  const dispatch = useOptionsDispatch();
  const [state, setState] = useState<VpnState | null>(null);
  useVpnPollerRegistration("vpn-settings");
  const write: OptionWrite = useCallback(
    (key, value) => writeOption(dispatch, key as OptionKey, value as OptionsRecord[OptionKey]),
    [dispatch],
  );

  const updates = useMemo(() => new SplitTunnelUpdates((cmd, args) => invoke(cmd, args)), []);
  const updateState = useSyncExternalStore(updates.subscribe, updates.snapshot, updates.snapshot);
  const latest = useRef(options);
  latest.current = options;
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const autoApply = useMemo(
    () =>
      new AutoApply({
        update: () => updates.update(configFrom(latest.current)),
        onSuccess: () => successToast(textOf("stUpdateSucceeded")),
        changed,
        log,
        schedule: realSchedule,
      }),
    [updates],
  );
  const print = fingerprint(options);
  useEffect(() => autoApply.observe(print, updateState.loading), [autoApply, print, updateState.loading]);
  // Leaving the page sends a waiting apply at once.
  useEffect(
    () => () => {
      autoApply.flush();
      autoApply.dispose();
    },
    [autoApply],
  );

  const fallbackRetry = useFallbackRetry(
    {
      update: () => updates.update(configFrom(latest.current)),
      onSuccess: () => successToast(textOf("stUpdateSucceeded")),
      onFailure: () => errorToast(textOf("stUpdateFailed")),
      log,
    },
    Boolean(state?.split_tunnel_fallback),
  );
  useVpnMessages(setState, {
    onSplitTunnelUpdated: (payload) => {
      const answer = splitTunnelAnswer("split_tunnel_updated", payload);
      if (!fallbackRetry.settle(answer.requestId, true)) autoApply.answer(answer);
    },
    onSplitTunnelError: (payload) => {
      const answer = splitTunnelAnswer("split_tunnel_error", payload);
      if (fallbackRetry.settle(answer.requestId, false)) errorToast(answer.text ?? textOf("stErrorGeneric"));
      else autoApply.answer(answer);
    },
  });
  const active = state?.active === true;
  useEffect(() => {
    if (active) autoApply.connected();
  }, [active, autoApply]);

  // A stale Game Mode preset (edited by hand since) is forgotten.
  useEffect(() => {
    if (options.selectedGamePreset && !isGameModePreset(options)) write("selectedGamePreset", null);
  }, [options, write]);

  // The picker's first default list, then the games for the Game Mode row.
  const catalogue = useMemo(() => new AppCatalogue((cmd, args) => invoke(cmd, args)), []);
  const [games, setGames] = useState<InstalledGameEntry[]>([]);
  const [gamesLoading, setGamesLoading] = useState(true);
  const [gamesFailed, setGamesFailed] = useState(false);
  useEffect(() => {
    let live = true;
    catalogue
      .loadDefault()
      .catch(() => [])
      .then(() => invoke("get_installed_games"))
      .then(
        (answer) => {
          if (!live) return;
          setGames(
            Array.isArray(answer)
              ? (answer as InstalledGameEntry[]).filter((g) => typeof g?.full_path === "string" && g.full_path !== "")
              : [],
          );
          setGamesLoading(false);
        },
        (error: unknown) => {
          if (!live) return;
          log(`[VpnSettings] get_installed_games failed: ${errorText(error)}`);
          setGamesFailed(true);
          setGamesLoading(false);
        },
      );
    return () => {
      live = false;
    };
  }, [catalogue]);

  const [pickerOpen, setPickerOpen] = useState(false);
  const changing = state?.changing === true;
  const busy = changing || updateState.loading;

  return (
    <div className={css.cards} data-vpn-settings>
      <GeneralCard changing={changing} />
      <PrivacyCard changing={changing} />
      <SplitTunnelSettings
        options={options}
        write={write}
        state={state}
        busy={busy}
        updating={updateState.loading}
        pending={autoApply.pending}
        applyError={autoApply.error}
        onApplyAgain={() => autoApply.apply()}
        fallbackRetry={fallbackRetry}
        games={games}
        gamesLoading={gamesLoading}
        gamesFailed={gamesFailed}
        onAddApplication={() => setPickerOpen(true)}
      />
      <AdvancedCard state={state} />
      <AppPicker
        opened={pickerOpen}
        onClose={() => setPickerOpen(false)}
        catalogue={catalogue}
        busy={busy}
        addApp={(candidate) => addApp(latest.current, write, candidate)}
      />
    </div>
  );
}
