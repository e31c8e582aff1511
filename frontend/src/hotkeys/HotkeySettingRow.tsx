"use client";
// The hotkey setting row: the current keybind on a button; a click listens for a combination,
// which the local rules check, `register_hotkey` registers and, once accepted, `onStore` keeps.
// A refusal leaves the keybind (and the back-end's registration) as it was and says why.
import { Button } from "@mantine/core";
import { useId, useState } from "react";
import { invoke } from "../shell/bridge/bridge";
import { Icon } from "../shell/frame/icons";
import { textOf } from "../shell/frame/texts";
import { SettingsRow } from "../settings/rows";
import { displayKeybind, hotkeyErrorText, validateKeybind } from "./keybind";
import { useKeyboardLayout, useKeyCapture, type Captured } from "./keyCapture";
import shimmer from "../shell/frame/shimmer.module.css";
import css from "./hotkeys.module.css";

export interface HotkeySettingRowProps {
  id: number;
  keybind: string;
  onStore(keybind: string): void;
  label?: string;
  description?: string;
  canCapture?: () => boolean;
  // The back-end call; the shell's by default.
  register?: (id: number, hotkey: string) => Promise<unknown>;
}

const shellRegister = (id: number, hotkey: string) => invoke("register_hotkey", { id, hotkey });

export function HotkeySettingRow({ id, keybind, onStore, label, description, canCapture, register = shellRegister }: HotkeySettingRowProps) {
  const layout = useKeyboardLayout();
  const [error, setError] = useState<string | null>(null);
  const errorId = useId();
  const onCaptured = (c: Captured) => {
    const local = validateKeybind(c.code, c.display);
    if (!local.valid) return setError(local.message);
    if (canCapture && !canCapture()) return;
    register(id, c.code).then(
      () => {
        setError(null);
        onStore(c.code);
      },
      (e: unknown) => setError(hotkeyErrorText(e)),
    );
  };
  const capture = useKeyCapture(onCaptured);
  const shown = capture.isCapturing ? capture.pressedKeybind || textOf("ovPressKey") : displayKeybind(keybind, layout);
  const note = error && (
    <span id={errorId} className={css.error} role="alert">
      {error}
    </span>
  );
  return (
    <SettingsRow title={label ?? textOf("ovHotkeyLabel")} description={description ?? textOf("ovHotkeyDescription")} note={note}>
      {(ids) => (
        <Button
          variant={error ? "light" : "default"}
          color={error ? "red" : undefined}
          className={css.hotkey}
          data-capturing={capture.isCapturing}
          aria-labelledby={ids.titleId}
          aria-describedby={`${ids.descriptionId}${error ? ` ${errorId}` : ""}`}
          leftSection={<Icon name="keyboard" size={16} />}
          rightSection={error && !capture.isCapturing ? <span className={css.rejected}>{textOf("ovRejected")}</span> : undefined}
          onClick={() => {
            if (capture.isCapturing || (canCapture && !canCapture())) return;
            setError(null);
            capture.onStartCapture();
          }}
        >
          <span className={`${css.keys} ${capture.isCapturing ? shimmer.text : ""}`}>{shown}</span>
        </Button>
      )}
    </SettingsRow>
  );
}
