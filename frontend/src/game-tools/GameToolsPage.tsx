"use client";
// The game tools page: one panel that writes a batch file starting Black Desert Online with the
// CPU affinity best for this machine, through the search, choice, save, success and error
// dialogs. The tool needs the service.
import { Anchor, Button, Stack, Text as KitText } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useMemo, useSyncExternalStore } from "react";
import { ids } from "../i18n/ids";
import { invoke, shellBridge } from "../shell/bridge/bridge";
import { openDialog, revealItemInDir, saveDialog } from "../shell/bridge/platform";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { useServiceConnection } from "../shell/bridge/ServiceConnectionProvider";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { Modal } from "../shell/kit/Modal";
import { textOf } from "../shell/kit/texts";
import { TextWithElements } from "../shell/i18n/CatalogueProvider";
import { BatchFileFlow } from "./batchFile";
import shimmer from "../shell/kit/shimmer.module.css";
import css from "./gameTools.module.css";

// Outside the shell the simulated back-end learns the game tools commands before the first call.
let simulatedReady: Promise<void> | null = null;
const ready = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerGameToolsCommands());
  return simulatedReady;
};

const newFlow = () =>
  new BatchFileFlow({
    gamePaths: async (game) => {
      await ready();
      return invokeWithServiceRetry("get_game_paths", { game }, { maxRetries: 5, maxDelay: 30000 });
    },
    save: saveDialog,
    pickFolder: openDialog,
    build: async (args) => {
      await ready();
      return invoke("build_bat_file", args);
    },
    texts: { filter: textOf("gtBatFilter"), pickerTitle: textOf("gtFolderPickerTitle") },
  });

export function GameToolsPage() {
  useLingui();
  const flow = useMemo(newFlow, []);
  const state = useSyncExternalStore(flow.subscribe, flow.snapshot, flow.snapshot);
  const { isConnected } = useServiceConnection();
  const reveal = () => {
    if (state.createdPath)
      revealItemInDir(state.createdPath).catch((error: unknown) =>
        safeLogError(`[GameTools] reveal failed: ${errorText(error)}`),
      );
  };
  return (
    <div className={css.page} data-page="game-tools">
      <section className={css.panel} aria-labelledby="game-tools-bdo">
        <div className={css.text}>
          <h2 id="game-tools-bdo" className={css.title}>
            {textOf("gtPanelLabel")}
          </h2>
          <p className={css.description}>{textOf("gtPanelDescription")}</p>
        </div>
        <Button
          disabled={!isConnected || state.selected !== null}
          title={isConnected ? undefined : textOf("gtServiceDisconnected")}
          onClick={() => void flow.create()}
        >
          {textOf("gtCreate")}
        </Button>
      </section>

      <Modal
        opened={state.searching && state.error === null}
        onClose={() => {}}
        withCloseButton={false}
        closeOnEscape={false}
        closeOnClickOutside={false}
        title={textOf("gtSearchingTitle")}
        centered
      >
        <p className={`${css.searching} ${shimmer.text}`} role="status">
          {textOf("gtLocating")}
        </p>
      </Modal>

      <Modal
        opened={state.candidates.length > 0}
        onClose={() => flow.dismissCandidates()}
        title={textOf("gtConfirmTitle")}
        centered
      >
        <Stack gap="xs">
          {state.candidates.map((folder) => (
            <Button
              key={folder}
              variant="default"
              justify="flex-start"
              className={css.folder}
              styles={{ label: { whiteSpace: "normal", overflowWrap: "anywhere" } }}
              onClick={() => void flow.choose(folder)}
            >
              {folder}
            </Button>
          ))}
          <KitText size="sm" c="dimmed" mt="xs">
            {textOf("gtDontSee")}{" "}
            <Anchor component="button" type="button" size="sm" onClick={() => void flow.pickManually()}>
              {textOf("gtSelectManually")}
            </Anchor>
          </KitText>
        </Stack>
      </Modal>

      <Modal opened={state.error !== null} onClose={() => flow.closeError()} title={textOf("gtErrorTitle")} centered>
        <KitText size="sm" className={css.error}>
          {state.error}
        </KitText>
        <KitText size="sm" mt="sm">
          {textOf("gtErrorHint")}
        </KitText>
        <div className={css.actions}>
          <Button variant="default" onClick={() => flow.closeError()}>
            {textOf("gtClose")}
          </Button>
          <Button onClick={() => void flow.pickManually()}>{textOf("gtSelectInstallFolder")}</Button>
        </div>
      </Modal>

      <Modal
        opened={state.createdPath !== null}
        onClose={() => flow.closeCreated()}
        title={textOf("gtCreatedTitle")}
        centered
      >
        <KitText size="sm">
          <TextWithElements
            id={ids.gtCreatedText}
            elements={{ 0: <Anchor component="button" type="button" size="sm" onClick={reveal} /> }}
          />
        </KitText>
        <div className={css.actions}>
          <Button onClick={() => flow.closeCreated()}>{textOf("gtClose")}</Button>
        </div>
      </Modal>
    </div>
  );
}
