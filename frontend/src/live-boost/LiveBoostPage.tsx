"use client";
// The /live-boost route: the Advanced view while it is open, else the dashboard once setup is
// completed, else the setup wizard. Another page can open the wizard in a context through the
// address's "context" query, read once at mount.
import { Button, Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useRef } from "react";
import { shellBridge } from "../shell/bridge/bridge";
import { GuideLink } from "../shell/frame/GuideLink";
import { Icon } from "../shell/frame/icons";
import { textOf } from "../shell/frame/texts";
import { liveBoostStore, setupContexts, type LiveBoostState, type LiveBoostStore, type SetupContext } from "./store";
import { SetupWizard } from "./wizard/SetupWizard";
import css from "./wizard/wizard.module.css";

export type LiveBoostView = "loading" | "advanced" | "dashboard" | "wizard";

export function liveBoostView(s: Pick<LiveBoostState, "loaded" | "isAdvancedOpen" | "hasCompletedSetup">): LiveBoostView {
  if (!s.loaded) return "loading";
  if (s.isAdvancedOpen) return "advanced";
  return s.hasCompletedSetup ? "dashboard" : "wizard";
}

// The context asked for by the address, when it is one the wizard knows.
export function requestedContext(search: string): SetupContext | null {
  const value = new URLSearchParams(search).get("context");
  return setupContexts.includes(value as SetupContext) ? (value as SetupContext) : null;
}

// Outside the shell the simulated back-end learns this area's commands before the first call.
let simulatedReady: Promise<void> | null = null;
export const liveBoostReady = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerLiveBoostCommands());
  return simulatedReady;
};

export function LiveBoostPage() {
  useLingui();
  const { store, start } = liveBoostStore();
  const view = store(liveBoostView);
  const context = useRef<SetupContext | null | undefined>(undefined);
  useEffect(() => {
    context.current = typeof location === "undefined" ? null : requestedContext(location.search);
    void liveBoostReady().then(start);
  }, [start]);
  const loaded = store((s) => s.loaded);
  useEffect(() => {
    // Once the document is read: a context opens the wizard when setup was not completed.
    if (!loaded || context.current === undefined) return;
    const asked = context.current;
    context.current = null;
    if (asked && !store.getState().hasCompletedSetup) store.getState().actions.restartSetup(asked);
  }, [loaded, store]);
  switch (view) {
    case "loading":
      return <div className={css.wizard} aria-busy="true" />;
    case "advanced":
      return <AdvancedStandIn store={store} />;
    case "dashboard":
      return <DashboardStandIn store={store} />;
    case "wizard":
      return <SetupWizard store={store} />;
  }
}

// The dashboard's status bar: the switch, and the way back into the wizard.
function DashboardStandIn({ store }: { store: LiveBoostStore }) {
  const enabled = store((s) => s.enabled);
  const { setEnabled, restartSetup } = store((s) => s.actions);
  return (
    <div className={css.body} data-view="dashboard">
      <GuideLink article="liveBoostDashboard" placement="header" />
      <div className={css.card}>
        <div className={css.cardHead}>
          <span className={css.cardIcon} aria-hidden>
            <Icon name="bolt" size={18} />
          </span>
          <div className={css.cardTitles}>
            <h2 className={css.cardTitle}>
              {textOf("navLiveBoost")} · <span data-status>{textOf(enabled ? "lbStatusOn" : "lbStatusOff")}</span>
            </h2>
            <p className={css.cardText}>{textOf(enabled ? "lbStatusReady" : "lbStatusPaused")}</p>
            <p className={css.cardText}>{textOf(enabled ? "lbStatusReadyText" : "lbStatusPausedText")}</p>
          </div>
          <Switch size="md" checked={enabled} onChange={(e) => setEnabled(e.currentTarget.checked)} aria-label={textOf("lbToggle")} />
          <Button variant="default" onClick={() => restartSetup("restart_setup")} leftSection={<Icon name="refresh" size={16} />}>
            {textOf("lbRerunSetup")}
          </Button>
        </div>
      </div>
    </div>
  );
}

function AdvancedStandIn({ store }: { store: LiveBoostStore }) {
  const { closeAdvanced } = store((s) => s.actions);
  return (
    <div className={css.body} data-view="advanced">
      <GuideLink article="liveBoostAdvanced" placement="header" />
      <div>
        <Button variant="default" onClick={closeAdvanced} leftSection={<Icon name="chevronLeft" size={16} />}>
          {textOf("lbBack")}
        </Button>
      </div>
    </div>
  );
}
