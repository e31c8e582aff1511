"use client";
// The Network Center: DNS, IP, speed-test and WiFi tools, then the disruptive actions set apart.
// While an admin command runs every tool and the close button are disabled.
import { Badge, Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { openUrl } from "../../shell/bridge/platform";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { IpInfoDialog } from "./IpInfoDialog";
import { speedTestUrl } from "./links";
import { networkDeps } from "./deps";
import { networkOperation, runAdminCommand, runDirectCommand, type NetworkCommand } from "./network";
import css from "./utilities.module.css";

function NetworkRow({
  icon,
  title,
  text,
  badge,
  children,
}: {
  icon: string;
  title: string;
  text: string;
  badge?: string;
  children: ReactNode;
}) {
  return (
    <div className={css.netRow} role="group" aria-label={title}>
      <span className={css.toolIcon}>
        <Icon name={icon} size={18} />
      </span>
      <div className={css.toolTexts}>
        <span className={css.toolTitle}>
          {title}
          {badge && (
            <Badge size="xs" color="yellow" variant="light" ml={8}>
              {badge}
            </Badge>
          )}
        </span>
        <span className={css.toolText}>{text}</span>
      </div>
      {children}
    </div>
  );
}

export function NetworkCenter({ onClose }: { onClose: () => void }) {
  const { isConnected } = useServiceConnection();
  const running = useStore(networkOperation, (s) => s.running);
  const busy = running !== null;
  const [wifiClearing, setWifiClearing] = useState(false);
  const [ipOpen, setIpOpen] = useState(false);

  const adminButton = (cmd: NetworkCommand, primary = false) => (
    <Button
      size="xs"
      variant={primary ? "filled" : "default"}
      loading={running === cmd}
      disabled={busy || !isConnected}
      title={!isConnected ? textOf("optServiceDisconnected") : busy ? textOf("utNetworkBusyReason") : undefined}
      onClick={() => void runAdminCommand(cmd, networkDeps)}
    >
      {textOf("utRun")}
    </Button>
  );
  const speedTest = () =>
    openUrl(speedTestUrl).catch((error: unknown) => {
      safeLogError(`Failed to open speed test: ${errorText(error)}`);
      notifications.show({ color: "red", message: textOf("utSpeedTestFailed") });
    });
  const wifiClear = () => {
    setWifiClearing(true);
    void runDirectCommand("WifiProfileClear", networkDeps).finally(() => setWifiClearing(false));
  };

  return (
    <section className={css.network} data-artwork-surface="card" aria-labelledby="network-center-title">
      <header className={css.networkHead}>
        <div>
          <h2 id="network-center-title" className={css.networkTitle}>
            {textOf("utNetworkTitle")}
          </h2>
          <p className={css.intro}>{textOf("utNetworkIntro")}</p>
          {!isConnected && <p className={css.disconnected}>{textOf("utNetworkDisconnected")}</p>}
        </div>
        <Button
          variant="subtle"
          color="gray"
          size="sm"
          disabled={busy}
          onClick={onClose}
          aria-label={textOf("close")}
          leftSection={<Icon name="close" size={16} />}
        >
          {textOf("close")}
        </Button>
      </header>
      <div className={css.netRows}>
        <NetworkRow icon="refresh" title={textOf("utFlushDns")} text={textOf("utFlushDnsText")}>
          {adminButton("FlushDns")}
        </NetworkRow>
        <NetworkRow icon="info" title={textOf("utShowIp")} text={textOf("utShowIpText")}>
          <Button size="xs" variant="default" disabled={busy} onClick={() => setIpOpen(true)}>
            {textOf("utRun")}
          </Button>
        </NetworkRow>
        <NetworkRow icon="activity" title={textOf("utSpeedTest")} text={textOf("utSpeedTestText")}>
          <Button
            size="xs"
            variant="default"
            disabled={busy}
            onClick={() => void speedTest()}
            rightSection={<Icon name="externalLink" size={14} />}
          >
            {textOf("utRun")}
          </Button>
        </NetworkRow>
        <NetworkRow icon="trash" title={textOf("utWifiClear")} text={textOf("utWifiClearText")}>
          <Button size="xs" variant="default" loading={wifiClearing} disabled={busy} onClick={wifiClear}>
            {textOf("utRun")}
          </Button>
        </NetworkRow>
      </div>
      <div className={css.disruptive}>
        <h3 className={css.disruptiveTitle}>
          <Icon name="warning" size={16} />
          {textOf("utDisruptive")}
        </h3>
        <p className={css.toolText}>{textOf("utDisruptiveText")}</p>
        <div className={css.netRows}>
          <NetworkRow
            icon="network"
            title={textOf("utNetworkReset")}
            text={textOf("utNetworkResetText")}
            badge={textOf("utRequiresRestart")}
          >
            {adminButton("NetworkReset", true)}
          </NetworkRow>
          <NetworkRow icon="refresh" title={textOf("utRestartAdapter")} text={textOf("utRestartAdapterText")}>
            {adminButton("RestartAdapter", true)}
          </NetworkRow>
        </div>
      </div>
      <IpInfoDialog opened={ipOpen} onClose={() => setIpOpen(false)} />
    </section>
  );
}
