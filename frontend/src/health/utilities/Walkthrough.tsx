"use client";
// "OS Installer Walkthrough": seven steps of a clean Windows install. Step buttons only go back;
// closing the dialog returns it to the first step.
import { Button, Group } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { Fragment, useState } from "react";
import { openUrl } from "../../shell/bridge/platform";
import { Icon } from "../../shell/kit/icons";
import { Modal } from "../../shell/kit/Modal";
import { textOf } from "../../shell/kit/texts";
import { windows11DownloadUrl } from "./links";
import css from "./utilities.module.css";

// Each step's title and paragraphs; terms between asterisks are emphasised.
export const walkthroughSteps: readonly { title: string; paragraphs: readonly string[] }[] = [
  { title: "utStep1", paragraphs: ["utStep1a", "utStep1b"] },
  { title: "utStep2", paragraphs: ["utStep2a", "utStep2b"] },
  { title: "utStep3", paragraphs: ["utStep3a", "utStep3b"] },
  { title: "utStep4", paragraphs: ["utStep4a", "utStep4b"] },
  { title: "utStep5", paragraphs: ["utStep5a", "utStep5b"] },
  { title: "utStep6", paragraphs: ["utStep6a", "utStep6b"] },
  { title: "utStep7", paragraphs: ["utStep7a", "utStep7b", "utStep7c"] },
];

// "a *term* b" as text with the term in <strong>.
export function Emphasised({ text }: { text: string }) {
  return (
    <>
      {text
        .split("*")
        .map((part, i) => (i % 2 === 1 ? <strong key={i}>{part}</strong> : <Fragment key={i}>{part}</Fragment>))}
    </>
  );
}

export function Walkthrough({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const [step, setStep] = useState(0);
  const last = walkthroughSteps.length - 1;
  const close = () => {
    setStep(0);
    onClose();
  };
  const current = walkthroughSteps[step]!;
  const download = () =>
    openUrl(windows11DownloadUrl).catch(() =>
      notifications.show({ color: "red", message: textOf("utOpenLinkFailed") }),
    );
  return (
    <Modal opened={opened} onClose={close} title={textOf("utWalkthroughTitle")} centered size="xl">
      <ol className={css.steps} aria-label={textOf("utWalkthroughSteps")}>
        {walkthroughSteps.map((s, i) => (
          <li key={s.title}>
            <button
              type="button"
              className={css.stepButton}
              data-state={i < step ? "done" : i === step ? "current" : "ahead"}
              aria-current={i === step ? "step" : undefined}
              aria-label={`${i + 1} ${textOf(s.title)}`}
              disabled={i >= step}
              onClick={() => setStep(i)}
            >
              {i < step ? <Icon name="check" size={14} /> : i + 1}
            </button>
          </li>
        ))}
      </ol>
      <h3 className={css.stepTitle}>
        {textOf("utStepOf", { step: step + 1, count: walkthroughSteps.length })} · {textOf(current.title)}
      </h3>
      <div className={css.stepBody}>
        {current.paragraphs.map((p) => (
          <p key={p}>
            <Emphasised text={textOf(p)} />
          </p>
        ))}
        {step === 0 && (
          <Button variant="light" rightSection={<Icon name="externalLink" size={14} />} onClick={() => void download()}>
            {textOf("utDownloadPage")}
          </Button>
        )}
      </div>
      <Group justify="space-between" mt="lg">
        <Button variant="default" disabled={step === 0} onClick={() => setStep(step - 1)}>
          {textOf("utPrev")}
        </Button>
        {step < last ? (
          <Button onClick={() => setStep(step + 1)}>{textOf("utNext")}</Button>
        ) : (
          <Button onClick={close}>{textOf("utDone")}</Button>
        )}
      </Group>
    </Modal>
  );
}
