"use client";
// "/health/utilities": the maintenance toolbox. Five maintenance actions run through one
// health-action runner whose progress view opens whenever the run it shows changes; Windows
// recovery, the redistributables installer, the Network Center, the clean-install walkthrough and
// the way to disk usage.
import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useServiceConnection } from "../../shell/bridge/ServiceConnectionProvider";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { useCapabilities } from "../../shell/startup/CapabilitiesProvider";
import { useSystemState } from "../../shell/startup/GlobalStateProvider";
import { ActionProgress } from "../actions/ActionProgress";
import { ActionBusyError } from "../actions/runner";
import { busyText, startFailedText } from "../actions/texts";
import { useHealthActionRunner } from "../actions/useHealthActionRunner";
import { HealthAreaLayout } from "../HealthAreaLayout";
import { NetworkCenter } from "./NetworkCenter";
import { networkOperation } from "./network";
import { pageInvoke } from "./ready";
import { RedistributablesDialog } from "./RedistributablesDialog";
import {
  choose,
  maintenanceActions,
  rowState,
  toolRows,
  toolTitle,
  type PageConditions,
  type Tool,
  type ToolId,
} from "./tools";
import { Walkthrough } from "./Walkthrough";
import css from "./utilities.module.css";

const danger = (message: string) => notifications.show({ color: "red", message });

function ToolRow({
  tool,
  conditions,
  onChoose,
}: {
  tool: Tool;
  conditions: PageConditions;
  onChoose: (id: ToolId) => void;
}) {
  const { disabledReason, status } = rowState(tool.id, conditions);
  const reason = disabledReason ? textOf(disabledReason) : undefined;
  const reasonId = `tool-reason-${tool.id}`;
  return (
    <>
      <button
        type="button"
        className={css.tool}
        data-tool={tool.id}
        aria-disabled={reason ? true : undefined}
        aria-describedby={reason ? reasonId : undefined}
        title={reason}
        onClick={() => onChoose(tool.id)}
      >
        <span className={css.toolIcon}>
          <Icon name={tool.icon} size={20} />
        </span>
        <span className={css.toolTexts}>
          <span className={css.toolTitle}>{textOf(tool.title)}</span>
          <span className={css.toolText} data-status={status ? conditions.run?.status : undefined}>
            {status ? textOf(status.text, status.values) : textOf(tool.description)}
          </span>
        </span>
        <Icon name="chevronRight" size={16} />
      </button>
      {reason && (
        <span id={reasonId} className={css.srOnly}>
          {reason}
        </span>
      )}
    </>
  );
}

export function UtilitiesPage() {
  useLingui();
  const router = useRouter();
  const { system } = useSystemState();
  const { capabilities } = useCapabilities();
  const { isConnected, markFailureShown } = useServiceConnection();
  const networkBusy = useStore(networkOperation, (s) => s.running !== null);
  const [panel, setPanel] = useState<"grid" | "network">("grid");
  const [dialog, setDialog] = useState<"redistributables" | "walkthrough" | "verify" | null>(null);
  const [progressOpen, setProgressOpen] = useState(false);
  const progressShown = useRef(false);
  progressShown.current = progressOpen;

  const runner = useHealthActionRunner("run_file_verifier", maintenanceActions, {
    onFailure: (payload) => {
      if (progressShown.current) markFailureShown(payload);
    },
  });
  const run = runner.run;
  // The progress view opens whenever the shown run changes, wherever the run was started.
  const shownId = run?.run_id ?? null;
  useEffect(() => {
    if (shownId) setProgressOpen(true);
  }, [shownId]);

  const conditions: PageConditions = { connected: isConnected, networkBusy, run };
  const details = (system as { details?: { operating_system?: unknown } } | null)?.details;
  const tools = toolRows(details?.operating_system, capabilities.diskUsage);

  const start = async (action: string, extra: Record<string, unknown> = {}) => {
    if (run && run.status !== "running") await runner.dismiss();
    setProgressOpen(true);
    try {
      await runner.start(action, extra);
    } catch (error) {
      setProgressOpen(false);
      danger(error instanceof ActionBusyError ? error.message : startFailedText());
    }
  };

  const onChoose = (id: ToolId, confirmed = false) => {
    const choice = choose(id, conditions);
    switch (choice.kind) {
      case "toast":
        return danger(textOf(choice.text, choice.values));
      case "networkCenter":
        return setPanel("network");
      case "recovery":
        return void pageInvoke("open_system_recovery").catch(() => danger(textOf("utRecoveryFailed")));
      case "walkthrough":
        return setDialog("walkthrough");
      case "diskUsage":
        return router.push("/health/disk-usage");
      case "progress":
        return setProgressOpen(true);
      case "busy":
        return danger(busyText(choice.operation));
      case "redistributables":
        return setDialog("redistributables");
      case "start":
        // The file check runs long and keeps the disk busy: it starts only once confirmed.
        if (choice.action === "run_file_verifier" && !confirmed) return setDialog("verify");
        return void start(choice.action);
    }
  };

  const back = () => {
    void runner.dismiss();
    setProgressOpen(false);
  };

  return (
    <HealthAreaLayout article={panel === "network" ? "networkCenter" : "healthUtilities"}>
      {panel === "network" ? (
        <NetworkCenter onClose={() => setPanel("grid")} />
      ) : (
        <div className={css.page}>
          <p className={css.intro}>{textOf("utIntro")}</p>
          <div className={css.grid} role="list">
            {tools.map((t) => (
              <div role="listitem" key={t.id}>
                <ToolRow tool={t} conditions={conditions} onChoose={onChoose} />
              </div>
            ))}
          </div>
        </div>
      )}
      <Modal
        opened={progressOpen && run !== null}
        onClose={back}
        title={run ? textOf(toolTitle(run.operation)) : ""}
        centered
        size="md"
      >
        {run && <ActionProgress run={run} />}
        <div className={css.footer}>
          <Button onClick={back}>{textOf("utBackToUtilities")}</Button>
        </div>
      </Modal>
      <RedistributablesDialog
        opened={dialog === "redistributables"}
        onClose={() => setDialog(null)}
        onInstall={(selectedIds) => {
          setDialog(null);
          if (!isConnected) return danger(textOf("optServiceDisconnected"));
          void start("install_redistributables", { selectedIds });
        }}
      />
      <Walkthrough opened={dialog === "walkthrough"} onClose={() => setDialog(null)} />
      <Modal
        opened={dialog === "verify"}
        onClose={() => setDialog(null)}
        title={textOf("utVerifyConfirmTitle")}
        centered
        size="md"
      >
        <p className={css.intro}>{textOf("utVerifyConfirmText")}</p>
        <div className={css.footer}>
          <Button variant="default" onClick={() => setDialog(null)}>
            {textOf("utCancel")}
          </Button>
          <Button
            onClick={() => {
              setDialog(null);
              // The connection or another run may have changed while the question was open.
              onChoose("run_file_verifier", true);
            }}
          >
            {textOf("utVerifyConfirmStart")}
          </Button>
        </div>
      </Modal>
    </HealthAreaLayout>
  );
}
