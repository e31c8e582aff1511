"use client";
// The hotkey setting row: the current keybind on a button; a click listens for a combination,
// which the local rules check, `register_hotkey` registers and, once accepted, `store` keeps.
// A refusal leaves the keybind (and the back-end's registration) as it was and says why.
import { Button } from "@mantine/core";
import { Fragment, useId, useState } from "react";
import { invoke } from "../shell/bridge/bridge";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { SettingsRow } from "../settings/rows";
import { displayKeybind, hotkeyErrorText, validateHotkey } from "./keybind";
import { useHotkeyCapture, useKeyboardLayoutMap, type Captured } from "./keyCapture";
import shimmer from "../shell/kit/shimmer.module.css";
import css from "./hotkeys.module.css";

export interface HotkeySettingRowProps {
  id: number;
  keybind: string;
  store(keybind: string): void;
  label?: string;
  description?: string;
  canCapture?: () => boolean;
  // The back-end call; the shell's by default.
  register?: (id: number, hotkey: string) => Promise<unknown>;
}

const shellRegister = (id: number, hotkey: string) => invoke("register_hotkey", { id, hotkey });

// A keybind's display form as key caps.
export function KeyCaps({ text }: { text: string }) {
  if (text === "") return null;
  return (
    <span className={css.caps}>
      {text.split("+").map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <span className={css.plus}>+</span>}
          <kbd className={css.cap}>{part}</kbd>
        </Fragment>
      ))}
    </span>
  );
}

export function HotkeySettingRow({
  id,
  keybind,
  store,
  label,
  description,
  canCapture,
  register = shellRegister,
}: HotkeySettingRowProps) {
  const layout = useKeyboardLayoutMap();
  const [error, setError] = useState<string | null>(null);
  const [announced, setAnnounced] = useState("");
  const errorId = useId();
  // The button is named by its row's title and then the keys (or the prompt) it shows.
  const keysId = useId();
  const rejectedId = useId();
  const onCaptured = (c: Captured) => {
    const local = validateHotkey(c.code, c.display);
    if (!local.valid) {
      setAnnounced(local.message);
      return setError(local.message);
    }
    if (canCapture && !canCapture()) return setAnnounced("");
    register(id, c.code).then(
      () => {
        setError(null);
        setAnnounced(displayKeybind(c.code, layout));
        store(c.code);
      },
      (e: unknown) => {
        const text = hotkeyErrorText(e);
        setAnnounced(text);
        setError(text);
      },
    );
  };
  const capture = useHotkeyCapture(onCaptured);
  const shown = capture.isCapturing ? capture.pressedKeybind : displayKeybind(keybind, layout);
  const note = error && (
    <span id={errorId} className={css.error} role="alert">
      {error}
    </span>
  );
  return (
    <SettingsRow
      title={label ?? textOf("ovHotkeyLabel")}
      description={description ?? textOf("ovHotkeyDescription")}
      note={note}
    >
      {(ids) => (
        <>
          <Button
            variant={error ? "light" : "default"}
            color={error ? "red" : undefined}
            className={css.hotkey}
            data-capturing={capture.isCapturing}
            data-hotkey-id={id}
            aria-labelledby={`${ids.titleId} ${keysId}${error && !capture.isCapturing ? ` ${rejectedId}` : ""}`}
            aria-describedby={`${ids.descriptionId}${error ? ` ${errorId}` : ""}`}
            leftSection={<Icon name="keyboard" size={16} />}
            rightSection={
              error && !capture.isCapturing ? (
                <span id={rejectedId} className={css.rejected}>
                  {textOf("ovRejected")}
                </span>
              ) : undefined
            }
            onClick={() => {
              if (capture.isCapturing || (canCapture && !canCapture())) return;
              setError(null);
              setAnnounced(textOf("ovPressKey"));
              capture.onStartCapture();
            }}
          >
            {capture.isCapturing && shown === "" ? (
              <span id={keysId} className={`${css.keys} ${shimmer.text}`}>
                {textOf("ovPressKey")}
              </span>
            ) : (
              <span id={keysId} className={`${css.keys} ${capture.isCapturing ? shimmer.text : ""}`}>
                <KeyCaps text={shown} />
              </span>
            )}
          </Button>
          <span className={css.live} aria-live="polite">
            {announced}
          </span>
        </>
      )}
    </SettingsRow>
  );
}
