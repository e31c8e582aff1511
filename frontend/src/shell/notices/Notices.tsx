"use client";
// The notices the main window mounts once: the update prompt and the release notes.
import { Button, Group, List, Progress, Stack, Text as KitText } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { notifications } from "@mantine/notifications";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { invoke } from "../bridge/bridge";
import { logInvokeFailure, safeLogError } from "../bridge/errors";
import { checkForUpdate, openUrl, relaunch } from "../bridge/platform";
import { Modal } from "../kit/Modal";
import { helpSite } from "../navigation/navigation";
import { textOf } from "../kit/texts";
import { FadingScrollColumn } from "../kit/widgets";
import { updateCheckLanguage } from "../i18n/catalogue";
import { useOptionValues } from "../options/OptionsStateProvider";
import { useGlobalState } from "../startup/GlobalStateProvider";
import { effectiveBranch } from "../updateChannel/access";
import { useUpdateChannelAccess } from "../updateChannel/UpdateChannelAccessProvider";
import { noticeSlot, want, type NoticeKind } from "./noticeSlot";
import { releaseNotes, releaseNotesStore, startReleaseNotesStore } from "./releaseNotes";
import { isDowngrade, randomUuidV4, UpdatePrompt } from "./updatePrompt";

let prompt: UpdatePrompt | null = null;
// The prompt of this page; the stale-modal clean-up force-closes it.
export function updatePrompt(effects: ConstructorParameters<typeof UpdatePrompt>[0]): UpdatePrompt {
  prompt ??= new UpdatePrompt(effects);
  return prompt;
}
export const forceCloseUpdatePrompt = () => prompt?.forceClose();

// Whether the notice `kind`, which has something to show while `wanted`, holds the window's one
// notice slot (noticeSlot.ts).
function useNoticeSlot(kind: NoticeKind, wanted: boolean): boolean {
  const holder = useStore(noticeSlot, (s) => s.holder);
  useEffect(() => {
    want(noticeSlot, kind, wanted);
  }, [kind, wanted, holder]);
  useEffect(() => () => void want(noticeSlot, kind, false), [kind]);
  return wanted && holder === kind;
}

function UpdatePromptDialog() {
  useLingui();
  const { checkUpdates, userUpdateCheck, setSettingsVisible, setProfileContextVisible } = useGlobalState();
  const { selectedBranch, language } = useOptionValues("selectedBranch", "language");
  const { flagsLoaded, buildBranchResolved, authorizedBranches } = useUpdateChannelAccess();
  const optionLanguage = useRef(language);
  optionLanguage.current = language;
  const [p] = useState(() =>
    updatePrompt({
      invoke: (c, a) => invoke(c, a),
      checkForUpdate: (headers) => checkForUpdate(headers),
      language: () => updateCheckLanguage(optionLanguage.current),
      relaunch,
      newRequestId: randomUuidV4,
      log: safeLogError,
      offerShown: () => {
        setSettingsVisible(false);
        setProfileContextVisible(false);
      },
    }),
  );
  const state = useStore(p.store);
  const branch = effectiveBranch(selectedBranch, flagsLoaded, authorizedBranches);
  useEffect(() => {
    if (!flagsLoaded || !buildBranchResolved) return;
    const asked = checkUpdates === userUpdateCheck;
    void p.check(checkUpdates, branch).then((outcome) => {
      // The user's own check says what it found when no update dialog answers it.
      if (asked && outcome === "none") notifications.show({ message: textOf("updateUpToDate") });
      if (asked && outcome === "failed") notifications.show({ color: "red", message: textOf("updateCheckFailed") });
    });
  }, [p, checkUpdates, userUpdateCheck, branch, flagsLoaded, buildBranchResolved]);
  const offer = state.offer;
  const shown = useNoticeSlot("update", offer !== null);
  if (!offer || !shown) return null;
  const downgrade = isDowngrade(offer.currentVersion, offer.version);
  const title = textOf(downgrade ? "downgradeAvailable" : "updateAvailable", {
    0: offer.currentVersion,
    1: offer.version,
  });
  const start = async () => {
    await p.start();
    if (p.takeDeferred(checkUpdates)) void p.check(checkUpdates, branch);
  };
  return (
    <Modal
      opened
      onClose={() => p.close()}
      closeOnClickOutside={state.phase !== "downloading"}
      title={title}
      centered
      radius="lg"
      size="lg"
      zIndex={350}
    >
      <Stack gap="sm">
        {offer.body && (
          <FadingScrollColumn maxHeight="16rem">
            <KitText size="sm" style={{ whiteSpace: "pre-wrap" }}>
              {offer.body}
            </KitText>
          </FadingScrollColumn>
        )}
        {state.installing ? (
          <>
            <KitText size="sm">{textOf("installingUpdate")}</KitText>
            <Progress value={100} />
          </>
        ) : state.phase === "downloading" ? (
          <>
            <KitText size="sm">{`${textOf("downloading")} ${state.progress}%`}</KitText>
            <Progress value={state.progress} aria-label={textOf("downloading")} />
          </>
        ) : state.phase === "downloaded" ? (
          <>
            <KitText size="sm">{textOf("downloadComplete")}</KitText>
            <Progress value={100} />
          </>
        ) : null}
        <Group justify="flex-end" mt="sm">
          {state.installing ? (
            <KitText size="sm" c="dimmed">
              {textOf("installingUpdate")}
            </KitText>
          ) : (
            <>
              <Button variant="default" onClick={() => p.close()}>
                {textOf("close")}
              </Button>
              {state.phase === "idle" && (
                <Button onClick={() => void start()}>{textOf(downgrade ? "downgrade" : "update")}</Button>
              )}
            </>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}

function ReleaseNotesDialog() {
  useLingui();
  const { releaseNotesTick } = useGlobalState();
  const [running, setRunning] = useState<string | null>(null);
  const [updated, setUpdated] = useState(false);
  const [open, setOpen] = useState<"auto" | "manual" | null>(null);
  const failed = useRef(false);
  useEffect(() => {
    void (async () => {
      const [, build] = await Promise.allSettled([
        startReleaseNotesStore(),
        invoke<{ version?: unknown }>("get_build_info"),
      ]);
      if (build.status === "rejected" || typeof build.value?.version !== "string") {
        failed.current = true;
        if (build.status === "rejected") logInvokeFailure("get_build_info", build.reason);
        return;
      }
      const version = build.value.version;
      setRunning(version);
      const seen = releaseNotesStore.getState().lastSeenVersion;
      const show = seen !== version;
      // A first start shows the notes too, but it has not updated from anything.
      setUpdated(show && seen !== null);
      if (show && releaseNotes.length > 0) setOpen("auto");
    })();
  }, []);
  useEffect(() => {
    if (releaseNotesTick !== 0 && running !== null) setOpen("manual");
  }, [releaseNotesTick, running]);
  const shown = useNoticeSlot("releaseNotes", open !== null && running !== null);
  if (!open || running === null || !shown) return null;
  const close = () => {
    releaseNotesStore.setState({ lastSeenVersion: running });
    setOpen(null);
  };
  const full = () => openUrl(`${helpSite}/learn/release-notes`).catch((error: unknown) => console.error(error));
  return (
    <Modal opened onClose={close} title={textOf("releaseNotesTitle")} centered radius="lg" size="lg" zIndex={340}>
      <FadingScrollColumn maxHeight="min(28rem, 60vh)">
        <Stack gap="md">
          {open === "auto" && updated && <KitText fw={500}>{textOf("releaseNotesUpdated", { 0: running })}</KitText>}
          {releaseNotes.length === 0 ? (
            <KitText c="dimmed">{textOf("releaseNotesEmpty")}</KitText>
          ) : (
            releaseNotes.map((note) => (
              <div key={note.version}>
                <KitText fw={700}>{`${note.version} — ${textOf(note.title)}`}</KitText>
                <List size="sm" mt={4} spacing={2}>
                  {note.items.map((item) => (
                    <List.Item key={item}>{textOf(item)}</List.Item>
                  ))}
                </List>
              </div>
            ))
          )}
        </Stack>
      </FadingScrollColumn>
      <Group justify="flex-end" mt="lg">
        <Button variant="default" onClick={() => void full()}>
          {textOf("releaseNotesFull")}
        </Button>
        <Button onClick={close}>{textOf("gotIt")}</Button>
      </Group>
    </Modal>
  );
}

export function Notices() {
  return (
    <>
      <UpdatePromptDialog />
      <ReleaseNotesDialog />
    </>
  );
}
