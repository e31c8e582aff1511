"use client";
// The e-mail verification dialog, mounted once after the main window's pages: what
// `verificationView` says for the provider's state, looked at again every second while a cooldown
// runs. It closes itself once verification is no longer needed.
import { Alert, Badge, Button, ThemeIcon } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useReducer, useRef } from "react";
import { useStore } from "zustand";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { Icon } from "../shell/kit/icons";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useVerificationStore } from "./EmailVerificationProvider";
import { verificationNeeded } from "./verificationStore";
import { verificationView, type VerificationAction } from "./verificationView";
import css from "./verification.module.css";

const supportRoute = "/get-help";

const bannerColours = { success: "green", warning: "yellow", danger: "red" } as const;

// Keeps the focus on `ref`'s element from the moment it exists, trying again each frame until it
// holds it.
function useHeldFocus(ref: React.RefObject<HTMLElement | null>, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    let frame = 0;
    const hold = () => {
      const element = ref.current;
      if (element && document.activeElement !== element) element.focus();
      if (!element || document.activeElement !== element) frame = requestAnimationFrame(hold);
    };
    hold();
    return () => cancelAnimationFrame(frame);
  }, [ref, active]);
}

export function EmailVerificationDialog() {
  useLingui();
  const store = useVerificationStore();
  const state = useStore(store);
  const { streamerMode } = useOptionValues("streamerMode");
  const router = useRouter();
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const supportButton = useRef<HTMLButtonElement>(null);
  // The first action takes the focus as it is attached, in the same commit as the dialog's
  // content (the focus trap would place it a task later). Stable, so later renders never move a
  // focus the user has moved since. The element that had the focus before gets it back on close
  // (the modal's own return would only see the focus already inside).
  const opener = useRef<HTMLElement | null>(null);
  const firstAction = useCallback((element: HTMLButtonElement | null) => {
    if (!element?.isConnected || element.contains(document.activeElement)) return;
    opener.current ??= document.activeElement instanceof HTMLElement ? document.activeElement : null;
    element.focus({ preventScroll: true });
  }, []);
  const supportAction = useCallback(
    (element: HTMLButtonElement | null) => {
      supportButton.current = element;
      firstAction(element);
    },
    [firstAction],
  );

  const needed = verificationNeeded(state);
  const opened = state.dialogOpen && needed;
  // Read at each render; while a cooldown runs a render comes every second.
  const view = verificationView(state, Date.now(), streamerMode);

  useEffect(() => {
    if (state.dialogOpen && !needed) state.closeDialog();
  }, [state, needed]);
  useEffect(() => {
    if (opened) return;
    const back = opener.current;
    opener.current = null;
    if (back?.isConnected) back.focus({ preventScroll: true });
  }, [opened]);
  useEffect(() => {
    if (!opened || !view.cooling) return;
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [opened, view.cooling]);
  useHeldFocus(supportButton, opened && view.support);

  const contactSupport = () => {
    state.closeDialog();
    router.push(supportRoute);
  };
  const signOut = () => {
    state.closeDialog();
    invokeWithServiceRetry("logout", undefined, { maxRetries: 2 }).catch((error: unknown) =>
      console.error("Logout failed:", error),
    );
  };
  const run = (action: VerificationAction) => {
    if (action.kind === "support") contactSupport();
    else if (action.kind === "check") void state.check("manual");
    else void state.resend();
  };

  return (
    <Modal
      opened={opened}
      onClose={state.closeDialog}
      size="34rem"
      yOffset="min(12vh, 8rem)"
      radius="lg"
      zIndex={330}
      // Shown at once: an entering transition renders nothing at first and mounts the content a
      // commit later, which put the focus well after the click.
      transitionProps={{ duration: 0 }}
      returnFocus={false}
      data-verification-dialog={view.support ? "support" : "verify"}
      title={
        <span className={css.title}>
          <ThemeIcon size={36} radius="md" variant="light" color={view.support ? "yellow" : undefined}>
            <Icon name={view.support ? "lifebuoy" : "mail"} size={20} />
          </ThemeIcon>
          <span>{view.title}</span>
        </span>
      }
      closeButtonProps={{ "aria-label": textOf("close") }}
    >
      <div className={css.body}>
        <p className={css.text}>{view.body}</p>
        {view.address && (
          <div className={css.address}>
            <Icon name="mail" size={18} />
            <div className={css.addressText}>
              <span className={css.addressLabel}>{textOf("verificationEmailAddress")}</span>
              <span className={css.addressValue} data-verification-address>
                {view.address.text}
              </span>
            </div>
            {view.address.notVerified && (
              <Badge color="yellow" variant="light" radius="sm" tt="none">
                {textOf("accountNotVerified")}
              </Badge>
            )}
          </div>
        )}
        {view.steps.length > 0 && (
          <ol className={css.steps} aria-label={textOf("verificationSteps")}>
            {view.steps.map((step, i) => (
              <li key={step} className={css.step}>
                <span className={css.stepNumber} aria-hidden>
                  {i + 1}
                </span>
                {step}
              </li>
            ))}
          </ol>
        )}
        <div className={css.actions} data-verification-actions>
          {view.actions.map((action, i) => (
            <Button
              key={action.kind}
              ref={action.kind === "support" ? supportAction : i === 0 ? firstAction : undefined}
              fullWidth
              size="md"
              variant={action.primary ? "filled" : "default"}
              leftSection={<Icon name={action.icon} size={18} />}
              loading={action.loading}
              disabled={action.disabled}
              data-autofocus={i === 0 ? true : undefined}
              onClick={() => run(action)}
            >
              {action.label}
            </Button>
          ))}
        </div>
        {!view.support && (
          <div className={css.banner} role="status" aria-live="polite">
            {view.banner && (
              <Alert
                variant="light"
                color={bannerColours[view.banner.tone]}
                icon={<Icon name={view.banner.tone === "success" ? "check" : "warning"} size={18} />}
                data-verification-outcome={state.outcome}
              >
                {view.banner.text}
              </Alert>
            )}
          </div>
        )}
        <div className={css.footer}>
          <Button
            variant="subtle"
            color="gray"
            size="sm"
            leftSection={<Icon name="logout" size={16} />}
            onClick={signOut}
          >
            {textOf("verificationSignOut")}
          </Button>
          {view.footerSupport && (
            <Button
              variant="subtle"
              color="gray"
              size="sm"
              leftSection={<Icon name="lifebuoy" size={16} />}
              onClick={contactSupport}
            >
              {textOf("verificationContactSupport")}
            </Button>
          )}
        </div>
      </div>
    </Modal>
  );
}
