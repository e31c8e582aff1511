"use client";
// The main window's drift notice ("Re-run the optimizer") and the warnings shown when the
// back-end turned the scheduled checks off.
import { Button, Group, Stack } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { notifications } from "@mantine/notifications";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { invoke, subscribe } from "../../shell/bridge/bridge";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { optimizerReports } from "../../optimize/stores";
import { disabledNoticeText } from "./scheduler";

export function DriftDialog() {
  useLingui();
  const pendingDrift = useStore(
    optimizerReports.store,
    (s) => s.hydrationStatus === "ready" && s.scheduler.metadata.pendingDrift,
  );
  const [announced, setAnnounced] = useState(false);
  // Acknowledged here while the store still shows the drift the back-end is clearing.
  const [acknowledged, setAcknowledged] = useState(false);
  const [failed, setFailed] = useState(false);
  const [closing, setClosing] = useState(false);

  useEffect(() => {
    if (!pendingDrift) setAcknowledged(false);
  }, [pendingDrift]);

  useEffect(() => {
    const releaseMismatch = subscribe(
      "optimizer_scheduler_mismatch",
      () => {
        setAnnounced(true);
        setAcknowledged(false);
      },
      (error) => safeLogError(`Failed to listen for optimizer scheduler mismatches: ${errorText(error)}`),
    );
    const releaseDisabled = subscribe<unknown>(
      "optimizer_scheduler_disabled",
      (e) => {
        const text = disabledNoticeText(e.payload);
        if (text) notifications.show({ color: "yellow", message: textOf(text) });
      },
      (error) => safeLogError(`Failed to listen for optimizer scheduler disable notifications: ${errorText(error)}`),
    );
    return () => {
      releaseMismatch();
      releaseDisabled();
    };
  }, []);

  const close = () => {
    if (closing) return;
    setClosing(true);
    setFailed(false);
    invoke("acknowledge_optimizer_scheduler_drift")
      .then(
        () => {
          setAnnounced(false);
          setAcknowledged(true);
        },
        (error: unknown) => {
          safeLogError(`Failed to acknowledge optimizer scheduler drift: ${errorText(error)}`);
          setFailed(true);
        },
      )
      .finally(() => setClosing(false));
  };

  const open = announced || (pendingDrift && !acknowledged);
  return (
    <Modal opened={open} onClose={close} title={textOf("odTitle")} centered data-drift-dialog>
      <Stack gap="md">
        <p style={{ margin: 0 }}>{textOf("odText")}</p>
        {failed && (
          <p role="alert" style={{ margin: 0, color: "var(--mantine-color-red-5)" }}>
            {textOf("odCloseFailed")}
          </p>
        )}
        <Group justify="flex-end">
          <Button onClick={close} loading={closing}>
            {textOf("odClose")}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
