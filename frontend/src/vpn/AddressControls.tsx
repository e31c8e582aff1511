"use client";
// The address controls the VPN page and the tray window share: the copy button (the real value
// to the clipboard, a check mark or a warning for 2 s, the outcome read out by a live region) and
// the address-visibility toggle over `hideMyIpAddress`.
import { useLingui } from "@lingui/react";
import { ActionIcon, Tooltip } from "@mantine/core";
import { memo, useEffect, useRef, useState } from "react";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import css from "./vpn.module.css";

export const copyFeedbackMs = 2000;

type CopyOutcome = "idle" | "copied" | "failed";

// Both are memoised: a tooltip's positioning compares its options on every render, and the pages
// around them render again for every new server list.
export const CopyAddressButton = memo(function CopyAddressButton({
  value,
  label,
  disabled = false,
}: {
  value: string | null;
  label: string;
  disabled?: boolean;
}) {
  useLingui();
  const [outcome, setOutcome] = useState<CopyOutcome>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async () => {
    if (!value) return;
    let next: CopyOutcome = "copied";
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      next = "failed";
    }
    setOutcome(next);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOutcome("idle"), copyFeedbackMs);
  };
  const tooltip =
    outcome === "copied" ? textOf("vpnCopied") : outcome === "failed" ? textOf("vpnCopyFailedTooltip") : label;
  const status =
    outcome === "copied" ? textOf("vpnIpCopied") : outcome === "failed" ? textOf("vpnCopyFailedStatus") : "";
  return (
    <>
      <Tooltip label={tooltip} withArrow>
        <ActionIcon
          variant="subtle"
          color="gray"
          size="sm"
          aria-label={label}
          disabled={disabled || !value}
          onClick={() => void copy()}
        >
          <Icon name={outcome === "copied" ? "check" : outcome === "failed" ? "warning" : "copy"} size={15} />
        </ActionIcon>
      </Tooltip>
      <span role="status" className={css.srOnly}>
        {status}
      </span>
    </>
  );
});

export const IpVisibilityToggle = memo(function IpVisibilityToggle() {
  useLingui();
  const options = useOptionValues("hideMyIpAddress", "hideSensitiveVpnInfo");
  const dispatch = useOptionsDispatch();
  const locked = options.hideSensitiveVpnInfo;
  const hidden = options.hideMyIpAddress || locked;
  const label = locked ? textOf("vpnIpVisibilityLocked") : hidden ? textOf("vpnShowIp") : textOf("vpnHideIp");
  return (
    <Tooltip label={label} withArrow>
      <ActionIcon
        variant="subtle"
        color="gray"
        size="sm"
        aria-label={label}
        aria-pressed={hidden}
        disabled={locked}
        onClick={() => writeOption(dispatch, "hideMyIpAddress", !options.hideMyIpAddress)}
      >
        <Icon name={hidden ? "eyeOff" : "eye"} size={15} />
      </ActionIcon>
    </Tooltip>
  );
});
