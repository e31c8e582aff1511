"use client";
// "/optimizing": the run the wizard committed, as a gauge with the latest detail lines, the
// restore-point question when System Restore is off, the failure view, and the next-steps
// record once the run finished.
import { useLingui } from "@lingui/react";
import { Button, Group, Loader, Stack } from "@mantine/core";
import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useArtwork } from "../look/context";
import { invoke } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { useNativeWindowVisible } from "../shell/bridge/nativeVisibility";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { TickDial } from "../shell/kit/TickDial";
import { useCountUp } from "../shell/kit/useCountUp";
import { useOptimizer } from "./OptimizerProvider";
import {
  displayedProgress,
  displayProgressLine,
  failedRun,
  latestDetails,
  newNextSteps,
  progressLabel,
  shouldCreateNextSteps,
  type RunView,
} from "./optimizing";
import { brightened, rgbChannels, rippleDots, ripplePeriodMs, rippleState } from "./ripple";
import { optimizerReports } from "./stores";
import css from "./optimizing.module.css";

const runFailure = (error: unknown) => safeLogError(`Failed to run optimizer: ${errorText(error)}`);

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

// Dots that ripple out from the gauge's centre while the run works, drawn on one canvas: a
// picture per frame rather than 225 separately animated elements for the compositor.
function DotMatrix() {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    const dots = rippleDots();
    const width = canvas.clientWidth;
    const height = canvas.clientHeight;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const still = reducedMotion();
    let base = "";
    let colour: [number, number, number] | null = null;
    let colourAt = -Infinity;
    let frame = 0;
    const draw = (time: number) => {
      // The brand colour is read again once a period, so a theme change reaches the dots.
      if (time - colourAt >= ripplePeriodMs) {
        base = getComputedStyle(canvas).color;
        colour = rgbChannels(base);
        colourAt = time;
      }
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      context.clearRect(0, 0, width, height);
      for (const dot of dots) {
        const { scale, brightness } = still ? { scale: 1, brightness: 1 } : rippleState(dot.distance, time);
        context.globalAlpha = dot.opacity;
        context.fillStyle = colour ? brightened(colour, brightness) : base;
        context.beginPath();
        context.arc(dot.x * width, dot.y * height, 2 * scale, 0, 2 * Math.PI);
        context.fill();
      }
      if (!still) frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, []);
  return <canvas ref={ref} className={css.matrix} aria-hidden data-dot-matrix />;
}

// The dial's number counting to `target`: it alone repaints on every frame of the count.
function CountedValue({ target }: { target: number }) {
  const counted = Math.round(useCountUp(target, 600) ?? 0);
  return (
    <>
      {counted}
      <span className={css.percent}>%</span>
    </>
  );
}

export function OptimizingPage() {
  useLingui();
  const optimizer = useOptimizer();
  const { status, progress, optimizerError, awaitingRestorePointDecision, details } = optimizer;
  const router = useRouter();
  const reports = useStore(optimizerReports.store);
  const visible = useNativeWindowVisible();
  const { style } = useArtwork();
  const [seenRunning, setSeenRunning] = useState(false);
  const started = useRef(false);
  const recordCreated = useRef(false);

  // Once per mount, and only for the run the wizard committed.
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (!optimizer.takeRunRequest()) return;
    if (optimizer.awaitingRestorePointDecision) {
      safeLogError("[OPTIMIZER] Skipping auto-start: awaitingRestorePointDecision=true");
      return;
    }
    if (optimizer.status === "Running") return;
    optimizer.runOptimizer().catch(runFailure);
  }, [optimizer]);

  useEffect(() => {
    if (status === "Running") setSeenRunning(true);
  }, [status]);

  const view: RunView = { status, progress, optimizerError, awaitingRestorePointDecision, seenRunning };
  const displayed = displayedProgress(view);
  const lastLogged = useRef<number | null>(null);
  useEffect(() => {
    if (lastLogged.current === displayed) return;
    lastLogged.current = displayed;
    safeLogError(displayProgressLine(view, displayed));
  });

  const storeReady = reports.hydrationStatus === "ready";
  useEffect(() => {
    if (recordCreated.current || !shouldCreateNextSteps(view, storeReady, reports.postOptimization)) return;
    recordCreated.current = true;
    const now = Date.now();
    invoke<unknown>("get_system_boot_time")
      .then(
        (boot) => (typeof boot === "string" && !Number.isNaN(Date.parse(boot)) ? boot : new Date(now).toISOString()),
        (error: unknown) => {
          safeLogError(`Failed to read the system boot time: ${errorText(error)}`);
          return new Date(now).toISOString();
        },
      )
      .then((boot) => {
        if (optimizerReports.store.getState().postOptimization === null)
          optimizerReports.setPostOptimization(newNextSteps(now, boot));
      });
  });

  const label = progressLabel(view);
  const labelText = "error" in label ? label.error : textOf(label.text);
  const running = status === "Running" && !awaitingRestorePointDecision;
  const failed = failedRun(view);
  const lines = running ? latestDetails(details) : [];

  return (
    <div className={css.page} data-optimizing-status={status}>
      <div className={css.stage}>
        {running && visible && !style && <DotMatrix />}
        <TickDial ticks={40} size={280} fill={displayed / 100} label={textOf("opgGaugeLabel")}>
          <span className={css.value} data-progress={Math.round(displayed)}>
            <CountedValue target={Math.round(displayed)} />
          </span>
          <span className={css.label} aria-live="polite">
            {failed ? "" : labelText}
          </span>
        </TickDial>
      </div>
      {failed ? (
        <Stack align="center" gap="sm" className={css.failure} role="alert">
          <span className={css.failureIcon}>
            <Icon name="warning" size={28} />
          </span>
          <p className={css.failureText}>{optimizerError}</p>
          <Group gap="sm">
            <Button variant="default" onClick={() => router.push("/optimize")}>
              {textOf("opgBack")}
            </Button>
            <Button onClick={() => optimizer.runOptimizer().catch(runFailure)}>{textOf("opgRetry")}</Button>
          </Group>
        </Stack>
      ) : (
        <div className={css.details} data-artwork-surface="card">
          {status === "Finished" && !awaitingRestorePointDecision ? (
            <p className={css.finished}>{textOf(optimizer.progressMessage)}</p>
          ) : (
            <ol className={css.lines} aria-label={textOf("opgDetails")}>
              {lines.map((line, i) => {
                const newest = i === lines.length - 1;
                return (
                  <li key={line.id} className={newest ? css.newest : undefined} data-detail-line>
                    <span className={css.mark}>{newest ? <Loader size={12} /> : <Icon name="check" size={14} />}</span>
                    <span className={newest ? css.shimmer : undefined}>{line.text}</span>
                  </li>
                );
              })}
            </ol>
          )}
        </div>
      )}
      <RestorePointDialog />
    </div>
  );
}

function RestorePointDialog() {
  const optimizer = useOptimizer();
  const router = useRouter();
  const [openFailed, setOpenFailed] = useState(false);
  const openUtility = () => {
    setOpenFailed(false);
    invoke("open_restore_point_utility", {}).catch((error: unknown) => {
      safeLogError(`Failed to open restore point utility: ${errorText(error)}`);
      setOpenFailed(true);
    });
  };
  return (
    <Modal
      opened={optimizer.awaitingRestorePointDecision}
      onClose={() => {
        optimizer.clearAwaitingRestorePointDecision();
        router.push("/optimize");
      }}
      title={textOf("opgRestoreTitle")}
      centered
      size="lg"
    >
      <Stack gap="md">
        <Group gap="sm" wrap="nowrap" align="flex-start">
          <span className={css.failureIcon}>
            <Icon name="warning" size={24} />
          </span>
          <Stack gap={6}>
            <strong>{textOf("opgRestoreUnavailable")}</strong>
            <span className={css.note}>{textOf("opgRestoreRecommend")}</span>
          </Stack>
        </Group>
        <Group>
          <Button size="xs" variant="light" onClick={openUtility}>
            {textOf("opgRestoreOpen")}
          </Button>
          {openFailed && (
            <span className={css.note} role="alert">
              {textOf("opgRestoreOpenFailed")}
            </span>
          )}
        </Group>
        <Group justify="flex-end">
          <Button
            variant="default"
            onClick={() => {
              optimizer.clearAwaitingRestorePointDecision();
              router.push("/optimize");
            }}
          >
            {textOf("opgCancel")}
          </Button>
          <Button
            color="red"
            onClick={() => {
              optimizer.clearAwaitingRestorePointDecision();
              optimizer.runOptimizerWithConfig({ skip_restore_points: true }).catch(runFailure);
            }}
          >
            {textOf("opgContinueWithout")}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
