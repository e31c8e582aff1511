"use client";
// The main window's title bar: a drag area with Minimize, Maximize/Restore and Close, laid out
// left to right in every language.
import { useLingui } from "@lingui/react";
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { invoke } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { allWindows, currentWindow, type AppWindow } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import css from "./frame.module.css";

// "Minimize to tray" is read fresh: another window may have changed it a moment ago.
export async function minimizeMainWindow(window: AppWindow, call: typeof invoke = invoke): Promise<void> {
  let toTray = false;
  try {
    toTray = (await call("get_flag", { key: "minimizeToTray" })) === true;
  } catch (error) {
    safeLogError(`failed to read minimizeToTray: ${errorDetail(error)}`, call);
  }
  if (toTray) {
    try {
      await call("start_tray_app", { target: "main" });
      await window.close();
      return;
    } catch (error) {
      safeLogError(`failed to minimize to tray: ${errorDetail(error)}`, call);
    }
  }
  await window.minimize();
}

export async function closeAllWindows(): Promise<void> {
  const windows = await allWindows();
  await Promise.all(
    windows.map((w) =>
      w.close().catch((error: unknown) => safeLogError(`failed to close ${w.label}: ${errorDetail(error)}`)),
    ),
  );
}

// A primary-button press on a drag area (not on one of its controls) moves the window.
export function dragWindow(e: ReactMouseEvent): void {
  if (e.button !== 0 || (e.target as Element).closest("button, a, input")) return;
  currentWindow()
    .startDragging()
    .catch((error: unknown) => safeLogError(`failed to start dragging: ${errorDetail(error)}`));
}

export function TitleBar() {
  useLingui();
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const w = currentWindow();
    const read = () => void w.isMaximized().then(setMaximized, () => {});
    read();
    let stop: (() => void) | null = null;
    let cancelled = false;
    void w.onResized(read).then((s) => (cancelled ? s() : (stop = s)));
    return () => {
      cancelled = true;
      stop?.();
    };
  }, []);
  const toggle = async () => {
    const w = currentWindow();
    try {
      await w.toggleMaximize();
    } finally {
      setMaximized(await w.isMaximized().catch(() => maximized));
    }
  };
  const minimizeLabel = textOf("minimize");
  const maximizeLabel = textOf(maximized ? "restore" : "maximize");
  const closeLabel = textOf("close");
  return (
    <div className={css.titleBar} data-drag-region="" onMouseDown={dragWindow}>
      <div className={css.titleButtons} dir="ltr">
        <button
          type="button"
          className={css.titleButton}
          data-artwork-text="on-wallpaper"
          aria-label={minimizeLabel}
          title={minimizeLabel}
          onClick={() => void minimizeMainWindow(currentWindow())}
        >
          <Icon name="windowMinimize" size={16} />
        </button>
        <button
          type="button"
          className={css.titleButton}
          data-artwork-text="on-wallpaper"
          aria-label={maximizeLabel}
          title={maximizeLabel}
          onClick={() => void toggle()}
        >
          <Icon name={maximized ? "windowRestore" : "windowMaximize"} size={14} />
        </button>
        <button
          type="button"
          className={`${css.titleButton} ${css.titleButtonClose}`}
          data-artwork-text="on-wallpaper"
          aria-label={closeLabel}
          title={closeLabel}
          onClick={() => void closeAllWindows()}
        >
          <Icon name="close" size={16} />
        </button>
      </div>
    </div>
  );
}
