"use client";
// The banner strip at the top of the main window (part of its drag area): one banner at a time.
import { CloseButton, Group, Loader, Text as KitText } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useRef, useState } from "react";
import { useServiceConnection } from "../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../shell/kit/icons";
import { dragWindow } from "./TitleBar";
import { textOf } from "../shell/kit/texts";
import { useActiveGames } from "./areaProviders";
import { useSystemState } from "../shell/startup/GlobalStateProvider";
import {
  BannerDismissals,
  bannerRefreshMs,
  chooseBanner,
  gameName,
  parseTime,
  uptimeInWords,
  type BannerInputs,
} from "../shell/notices/banners";

export const serviceBannerText = "Service Disconnected - Reconnecting...";

export function Banner() {
  const { i18n } = useLingui();
  const connection = useServiceConnection();
  const { system } = useSystemState();
  const { selectedGame } = useActiveGames();
  const [now, setNow] = useState(() => Date.now());
  const dismissals = useRef(new BannerDismissals());
  const [, setDismissCount] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), bannerRefreshMs);
    return () => clearInterval(timer);
  }, []);
  const details = (system?.details ?? null) as { system_up_time?: unknown } | null;
  const inputs: BannerInputs = {
    initialCheckComplete: connection.initialCheckComplete,
    connected: connection.isConnected,
    bootTimeMs: parseTime(details?.system_up_time),
    game: selectedGame
      ? { key: selectedGame.key, title: selectedGame.title, startMs: parseTime(selectedGame.creation_time) }
      : null,
    nowMs: now,
  };
  const kind = chooseBanner(inputs, dismissals.current);
  if (!kind) return null;
  const dismiss = () => {
    dismissals.current.dismiss(kind, inputs);
    setDismissCount((c) => c + 1);
  };
  const text =
    kind === "service"
      ? serviceBannerText
      : kind === "system-uptime"
        ? textOf("uptimeBanner", { uptime: uptimeInWords(now - inputs.bootTimeMs!, i18n.locale || "en") })
        : textOf("longGameBanner", { gameName: gameName(inputs.game!) });
  return (
    <div
      role="status"
      aria-live="polite"
      data-drag-region=""
      onMouseDown={dragWindow}
      style={{
        position: "fixed",
        top: 0,
        insetInline: "30% 30%",
        zIndex: 310,
        padding: "6px 14px",
        borderRadius: "0 0 12px 12px",
        background: kind === "service" ? "var(--mantine-color-red-9)" : "var(--mantine-color-yellow-9)",
        color: "#fff",
        boxShadow: "0 8px 24px rgba(0,0,0,0.3)",
        animation: "vexaBannerIn 420ms cubic-bezier(0.34, 1.56, 0.64, 1)",
      }}
    >
      <Group gap="xs" wrap="nowrap" justify="center">
        {kind === "service" ? (
          connection.isReconnecting && <Loader size={14} color="white" />
        ) : (
          <Icon name="warning" size={16} />
        )}
        <KitText size="sm" fw={500}>
          {text}
        </KitText>
        {kind !== "service" && (
          <CloseButton
            size="sm"
            variant="transparent"
            c="white"
            aria-label={textOf("dismissRestart")}
            onClick={dismiss}
          />
        )}
      </Group>
    </div>
  );
}
