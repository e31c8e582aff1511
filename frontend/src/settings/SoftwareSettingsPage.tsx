"use client";
// The software settings page: background service, start with Windows, the tray switches, language,
// temperature unit, update channel and the debug-info export. Every value shown comes from the
// option store, so changes made in another window show at once.
import { ActionIcon, Button, Switch, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useRef, useState } from "react";
import type { OptionKey } from "../contract/options";
import { invoke } from "../shell/bridge/bridge";
import { errorDetail, errorText, safeLogError } from "../shell/bridge/errors";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { useServiceConnection } from "../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { activateForOption, languageLabel, languages, systemLanguageOption } from "../shell/i18n/catalogue";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { exportDebugInfo } from "../shell/startup/ErrorBoundary";
import { channelDisplayName, stableChannel } from "../shell/updateChannel/access";
import { useUpdateChannelAccess } from "../shell/updateChannel/UpdateChannelAccessProvider";
import { Choice, SettingsCard, SettingsRow, type RowIds } from "./rows";
import { trayRule, type TrayControl } from "../shell/options/trayRules";
import { toggleWindowsStartup } from "../shell/options/windowsStartup";
import css from "./settings.module.css";

const dangerToast = (text: string) => notifications.show({ color: "red", message: text });

function RowSwitch({
  ids,
  checked,
  disabled,
  onToggle,
}: {
  ids: RowIds;
  checked: boolean;
  disabled?: boolean;
  onToggle: (value: boolean) => void;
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

function StartupCard() {
  const { backgroundService, windowsStartup } = useOptionValues("backgroundService", "windowsStartup");
  const dispatch = useOptionsDispatch();
  const { isConnected } = useServiceConnection();
  const [serviceBusy, setServiceBusy] = useState(false);
  const [startupBusy, setStartupBusy] = useState(false);
  const toggleService = async () => {
    const run = !backgroundService;
    setServiceBusy(true);
    try {
      await invokeWithServiceRetry("background_service_control", { run }, { maxRetries: 3 });
      writeOption(dispatch, "backgroundService", run);
    } catch {
      dangerToast(textOf("settingsBackgroundServiceFailed"));
    } finally {
      setServiceBusy(false);
    }
  };
  const toggleStartup = async () => {
    setStartupBusy(true);
    await toggleWindowsStartup(!windowsStartup, {
      onSuccess: (enabled) => writeOption(dispatch, "windowsStartup", enabled),
      onFailure: () => dangerToast(textOf("settingsWindowsStartupFailed")),
    });
    setStartupBusy(false);
  };
  return (
    <SettingsCard title={textOf("settingsStartup")}>
      <SettingsRow title={textOf("settingsBackgroundService")} description={textOf("settingsBackgroundServiceText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={backgroundService}
            disabled={!isConnected || serviceBusy}
            onToggle={() => void toggleService()}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("settingsWindowsStartup")} description={textOf("settingsWindowsStartupText")}>
        {(ids) => (
          <RowSwitch ids={ids} checked={windowsStartup} disabled={startupBusy} onToggle={() => void toggleStartup()} />
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

function TrayCard() {
  const options = useOptionValues("minimizeToTray", "startMinimized", "trayIcon");
  const dispatch = useOptionsDispatch();
  // The rule's writes go first; a failed tray command leaves them written and says so.
  const toggle = (control: TrayControl, value: boolean) => {
    const { writes, action } = trayRule(options, control, value);
    for (const [key, v] of Object.entries(writes)) writeOption(dispatch, key as OptionKey & TrayControl, v);
    if (action === "start")
      invoke("start_tray_app", { target: "main" }).catch((error: unknown) => {
        dangerToast(textOf("settingsTrayStartFailed"));
        safeLogError(`failed to start tray app: ${errorText(error)}`);
      });
    else if (action === "stop")
      invoke("stop_tray_app", { target: "main" }).catch((error: unknown) => {
        dangerToast(textOf("settingsTrayStopFailed"));
        safeLogError(`failed to stop tray app: ${errorText(error)}`);
      });
  };
  return (
    <SettingsCard title={textOf("settingsTray")}>
      <SettingsRow title={textOf("settingsTrayIcon")} description={textOf("settingsTrayIconText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={options.trayIcon}
            disabled={options.minimizeToTray}
            onToggle={(v) => toggle("trayIcon", v)}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("settingsMinimizeToTray")} description={textOf("settingsMinimizeToTrayText")}>
        {(ids) => (
          <RowSwitch ids={ids} checked={options.minimizeToTray} onToggle={(v) => toggle("minimizeToTray", v)} />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("settingsStartMinimized")} description={textOf("settingsStartMinimizedText")}>
        {(ids) => (
          <RowSwitch
            ids={ids}
            checked={options.startMinimized}
            disabled={!options.trayIcon}
            onToggle={(v) => toggle("startMinimized", v)}
          />
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

function PreferencesCard() {
  const { language, temperatureUnit } = useOptionValues("language", "temperatureUnit");
  const dispatch = useOptionsDispatch();
  const chooseLanguage = (value: string) => {
    activateForOption(value).catch((error: unknown) =>
      safeLogError(`Failed to activate localization: ${errorDetail(error)}`),
    );
    writeOption(dispatch, "language", value);
  };
  const languageEntries = [
    { value: systemLanguageOption, label: textOf("settingsSystemLanguage") },
    ...languages.map((l) => ({ value: l.name, label: l.label })),
  ];
  const units = [
    { value: "c", label: textOf("settingsCelsius") },
    { value: "f", label: textOf("settingsFahrenheit") },
  ];
  return (
    <SettingsCard title={textOf("settingsPreferences")}>
      <SettingsRow title={textOf("settingsLanguage")} description={textOf("settingsLanguageText")}>
        {(ids) => (
          <Choice
            ids={ids}
            shown={language === systemLanguageOption ? textOf("settingsSystemLanguage") : languageLabel(language)}
            entries={languageEntries}
            current={language}
            onChoose={chooseLanguage}
          />
        )}
      </SettingsRow>
      <SettingsRow title={textOf("settingsTemperatureUnit")} description={textOf("settingsTemperatureUnitText")}>
        {(ids) => (
          <Choice
            ids={ids}
            shown={textOf(temperatureUnit === "c" ? "settingsCelsius" : "settingsFahrenheit")}
            entries={units}
            current={temperatureUnit}
            onChoose={(unit) => writeOption(dispatch, "temperatureUnit", unit)}
          />
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

function MiscellaneousCard() {
  const { selectedBranch } = useOptionValues("selectedBranch");
  const dispatch = useOptionsDispatch();
  const { authorizedBranches, flagsLoaded, refreshBranches } = useUpdateChannelAccess();
  // The ref ignores a second press before the disabled state has rendered.
  const refreshRunning = useRef(false);
  const [refreshing, setRefreshing] = useState(false);
  const shown = authorizedBranches.includes(selectedBranch) ? selectedBranch : stableChannel;
  const refresh = async () => {
    if (refreshRunning.current) return;
    refreshRunning.current = true;
    setRefreshing(true);
    try {
      await refreshBranches();
    } catch (error) {
      dangerToast(textOf("settingsRefreshChannelsFailed"));
      safeLogError(`Failed to refresh update channels: ${errorText(error)}`);
    } finally {
      refreshRunning.current = false;
      setRefreshing(false);
    }
  };
  const exportData = async () => {
    if ((await exportDebugInfo()) === "failed") dangerToast(textOf("settingsExportFailed"));
  };
  const refreshLabel = textOf("settingsRefreshChannels");
  return (
    <SettingsCard title={textOf("settingsMiscellaneous")}>
      <SettingsRow title={textOf("settingsUpdateChannel")} description={textOf("settingsUpdateChannelText")}>
        {(ids) => (
          <>
            <Choice
              ids={ids}
              shown={channelDisplayName(shown)}
              entries={authorizedBranches.map((id) => ({ value: id, label: channelDisplayName(id) }))}
              current={shown}
              onChoose={(id) => writeOption(dispatch, "selectedBranch", id)}
            />
            <Tooltip label={refreshLabel}>
              <ActionIcon
                variant="default"
                size={36}
                aria-label={refreshLabel}
                aria-busy={refreshing}
                disabled={refreshing || !flagsLoaded}
                onClick={() => void refresh()}
              >
                <span className={refreshing ? css.spinning : css.still}>
                  <Icon name="refresh" size={16} />
                </span>
              </ActionIcon>
            </Tooltip>
          </>
        )}
      </SettingsRow>
      <SettingsRow title={textOf("settingsDebugInfo")} description={textOf("settingsDebugInfoText")}>
        {(ids) => (
          <Button
            variant="default"
            size="sm"
            fw={500}
            aria-describedby={ids.descriptionId}
            onClick={() => void exportData()}
          >
            {textOf("settingsExportData")}
          </Button>
        )}
      </SettingsRow>
    </SettingsCard>
  );
}

export function SoftwareSettingsPage() {
  useLingui();
  return (
    <div className={css.cards}>
      <StartupCard />
      <TrayCard />
      <PreferencesCard />
      <MiscellaneousCard />
    </div>
  );
}
