"use client";
// The notice shown while split tunnelling fell back to sending all traffic through the VPN, with
// its "Try again": a warning card (VPN and settings pages) or one compact line (tray).
import { Button, Tooltip } from "@mantine/core";
import { useEffect, useMemo, useReducer, useRef } from "react";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { dateFormat } from "../shell/i18n/catalogue";
import { splitTunnelErrorText } from "./splitTunnelErrors";
import { FallbackRetry } from "./splitTunnelApply";
import type { SplitTunnelFallback } from "./state";
import css from "./splitTunnel.module.css";

export function fallbackTexts(fallback: SplitTunnelFallback): { line: string; since: string } {
  const when = dateFormat({ dateStyle: "medium", timeStyle: "short" }).format(new Date(fallback.occurred_at_ms));
  return {
    line: `${textOf("stFallbackLine")} ${splitTunnelErrorText(fallback.context)}`,
    since: textOf("stFallbackSince", { time: when }),
  };
}

export interface FallbackNoticeProps {
  fallback: SplitTunnelFallback;
  retrying: boolean;
  disabled?: boolean;
  onRetry(): void;
  compact?: boolean;
}

export function FallbackNotice({
  fallback,
  retrying,
  disabled = false,
  onRetry,
  compact = false,
}: FallbackNoticeProps) {
  const { line, since } = fallbackTexts(fallback);
  const button = (
    <Button size="xs" variant="default" loading={retrying} disabled={disabled || retrying} onClick={onRetry}>
      {textOf("stTryAgain")}
    </Button>
  );
  if (compact)
    return (
      <div className={css.fallbackCompact} role="status" data-fallback="compact">
        <Tooltip label={`${textOf("stFallbackTitle")}. ${line} ${since}`} multiline w={260} withArrow>
          <span className={css.fallbackCompactText}>{textOf("stFallbackCompact")}</span>
        </Tooltip>
        {button}
      </div>
    );
  return (
    <div className={css.fallback} role="status" data-fallback="card">
      <Icon name="warning" size={18} />
      <div className={css.fallbackBody}>
        <strong className={css.fallbackTitle}>{textOf("stFallbackTitle")}</strong>
        <span>{line}</span>
        <span className={css.muted}>{since}</span>
      </div>
      {button}
    </div>
  );
}

export interface FallbackRetryHooks {
  update(): Promise<number>;
  onSuccess(): void;
  onFailure(): void;
  log(line: string): void;
}

// One retry model for the life of the page; it ends a retry when the fallback goes away.
export function useFallbackRetry(hooks: FallbackRetryHooks, hasFallback: boolean): FallbackRetry {
  const [, changed] = useReducer((n: number) => n + 1, 0);
  const latest = useRef(hooks);
  latest.current = hooks;
  const retry = useMemo(
    () =>
      new FallbackRetry({
        update: () => latest.current.update(),
        onSuccess: () => latest.current.onSuccess(),
        onFailure: () => latest.current.onFailure(),
        log: (line) => latest.current.log(line),
        changed,
      }),
    [],
  );
  useEffect(() => {
    if (!hasFallback) retry.fallbackGone();
  }, [hasFallback, retry]);
  return retry;
}
