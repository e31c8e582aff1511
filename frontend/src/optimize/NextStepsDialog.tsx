"use client";
// The "Next steps" dialog in the main window's frame: open on any page while the report store
// holds a next-steps record.
import { Button, Group, Stack } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { notifications } from "@mantine/notifications";
import { useRouter } from "next/navigation";
import { useEffect, useMemo, useRef } from "react";
import { useStore } from "zustand";
import { invoke } from "../shell/bridge/bridge";
import { safeLogError } from "../shell/bridge/errors";
import { autostart } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { useOptionsDispatch, useOptionsReader } from "../shell/options/OptionsStateProvider";
import { liveBoostStore } from "../live-boost/store";
import { NextStepsFlow } from "./nextSteps";
import { optimizerReports } from "./stores";
import css from "./nextSteps.module.css";

const stepIcons = { 1: "refresh", 2: "clock", 3: "bolt" } as const;

export function NextStepsDialog() {
  useLingui();
  const router = useRouter();
  const readOptions = useOptionsReader();
  const dispatch = useOptionsDispatch();
  const latest = useRef({ readOptions, dispatch, router });
  latest.current = { readOptions, dispatch, router };
  const reports = useStore(optimizerReports.store);
  const flow = useMemo(
    () =>
      new NextStepsFlow({
        invoke: (command, args) => invoke(command, args ?? {}),
        autostart,
        writeFlag: async (key, flag) => {
          latest.current.dispatch({ type: "set", key, value: flag });
          await invoke("set_flag", { key, flag });
        },
        startMinimized: () => latest.current.readOptions().startMinimized === true,
        record: () => optimizerReports.store.getState().postOptimization,
        setRecord: (post) => optimizerReports.setPostOptimization(post),
        setPendingRestart: (pending) => {
          // Written once the document is loaded, so the loaded value cannot overwrite it.
          const live = liveBoostStore();
          live.start();
          const write = () => live.store.getState().actions.setPendingSystemRestart(pending);
          if (live.store.getState().loaded) return write();
          const release = live.store.subscribe((s) => {
            if (!s.loaded) return;
            release();
            write();
          });
        },
        navigate: (path) => latest.current.router.push(path),
        now: () => Date.now(),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        fail: (text) => notifications.show({ color: "red", message: textOf(text) }),
        log: safeLogError,
      }),
    [],
  );
  useEffect(() => () => flow.dispose(), [flow]);
  const state = useStore(flow.state);
  const ready = reports.hydrationStatus === "ready";
  const post = reports.postOptimization;
  useEffect(() => {
    if (ready) void flow.resume();
  }, [flow, ready, post, state.retry]);

  // The last step proposes setting Zuzi Vizur up only while it is not set up.
  const live = useMemo(() => liveBoostStore(), []);
  useEffect(() => live.start(), [live]);
  const liveBoost = useStore(live.store, (s) =>
    !s.loaded ? "loading" : !s.hasCompletedSetup ? "notSetUp" : s.enabled === true ? "on" : "off",
  );

  const open = ready && post !== null;
  const step = post?.step ?? 1;
  const disabled = state.busy;
  const schedulerOn = reports.scheduler.enabled;

  let title: string;
  let text: string;
  let buttons: React.ReactNode;
  if (state.error) {
    title = textOf(step === 1 ? "nsRestartTitle" : step === 2 ? "nsChecksTitle" : "nsLiveBoostTitle");
    text = textOf("nsRetryText");
    buttons = <Button onClick={() => flow.retry()}>{textOf("nsRetry")}</Button>;
  } else if (step === 1 && state.restarting) {
    title = textOf("nsRestarting", { count: state.secondsLeft });
    text = textOf("nsRestartingText");
    buttons = (
      <Button variant="default" onClick={() => void flow.cancelRestart()}>
        {textOf("nsCancelRestart")}
      </Button>
    );
  } else if (step === 1) {
    title = textOf("nsRestartTitle");
    text = textOf("nsRestartText");
    buttons = (
      <>
        <Button variant="default" disabled={disabled} onClick={() => void flow.skipRestart()}>
          {textOf("nsSkip")}
        </Button>
        <Button disabled={disabled} onClick={() => void flow.restartNow()}>
          {textOf("nsRestartNow")}
        </Button>
      </>
    );
  } else if (step === 2) {
    title = textOf("nsChecksTitle");
    text = textOf("nsChecksText");
    buttons = schedulerOn ? (
      <>
        <span className={css.on}>
          <Icon name="check" size={16} /> {textOf("nsChecksOn")}
        </span>
        <Button onClick={() => flow.continueToStep3()}>{textOf("nsContinue")}</Button>
      </>
    ) : (
      <>
        <Button variant="default" disabled={disabled} onClick={() => flow.continueToStep3()}>
          {textOf("nsSkip")}
        </Button>
        <Button disabled={disabled} onClick={() => void flow.enableChecks()}>
          {textOf("nsEnableChecks")}
        </Button>
      </>
    );
  } else {
    const setUp = liveBoost === "on" || liveBoost === "off";
    title = textOf(setUp ? "nsLiveBoostReadyTitle" : "nsLiveBoostTitle");
    text = textOf(
      liveBoost === "on" ? "nsLiveBoostOnText" : liveBoost === "off" ? "nsLiveBoostOffText" : "nsLiveBoostText",
    );
    buttons = (
      <>
        <Button variant="default" disabled={disabled} onClick={() => void flow.close("/")}>
          {textOf("nsBackHome")}
        </Button>
        {/* Either way the flow ends on the Zuzi Vizur page: its wizard, or its dashboard once set up. */}
        <Button disabled={disabled || liveBoost === "loading"} onClick={() => void flow.setUpLiveBoost()}>
          {textOf(setUp ? "nsOpenLiveBoost" : "nsSetUpLiveBoost")}
        </Button>
      </>
    );
  }

  return (
    <Modal opened={open} onClose={() => void flow.close()} title={textOf("nsTitle")} centered size="lg" data-next-steps>
      <Stack gap="md">
        <span className={css.step}>{textOf("nsStepOf", { step })}</span>
        <Group gap="md" wrap="nowrap" align="flex-start">
          <span className={css.icon}>
            <Icon name={stepIcons[step]} size={24} />
          </span>
          <Stack gap={6}>
            <h3 className={css.title} aria-live={state.restarting ? "polite" : undefined}>
              {title}
            </h3>
            <p className={css.text}>{text}</p>
          </Stack>
        </Group>
        {step === 3 && !state.error && (
          <Group gap="sm" className={css.personalize}>
            <span>{textOf("nsPersonalizeLine")}</span>
            <Button size="xs" variant="light" disabled={disabled} onClick={() => void flow.close("/personalize")}>
              {textOf("nsCustomizeWindows")}
            </Button>
          </Group>
        )}
        <Group justify="flex-end" gap="sm">
          {buttons}
        </Group>
      </Stack>
    </Modal>
  );
}
