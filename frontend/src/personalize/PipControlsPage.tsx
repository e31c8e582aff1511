"use client";
// The small window of the picture-in-picture tray icon: the window, click-through and the size
// in one column that fits 300 × 320 without scrolling.
import { ActionIcon, Button, Menu } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useId } from "react";
import { displayKeybind } from "../hotkeys/keybind";
import { useKeyboardLayoutMap } from "../hotkeys/keyCapture";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOption } from "../shell/options/OptionsStateProvider";
import { ClickThroughSwitch, sizeText, WidthSlider } from "./PipParts";
import { pipDisplayName, selectedWindow } from "./pipModel";
import { usePipModel } from "./usePipModel";
import css from "./pipControls.module.css";

export function PipControlsPage() {
  useLingui();
  const model = usePipModel();
  const layout = useKeyboardLayoutMap();
  const keybind = useOption("pipClickThroughKeybind");
  const descriptionId = useId();
  const selected = selectedWindow(model);
  const name = selected ? pipDisplayName(selected) : textOf("pcNoWindow");
  return (
    <main className={css.page} data-page="pip-controls">
      <h1 className={css.title}>
        <Icon name="pictureInPicture" size={18} />
        {textOf("pcTitle")}
      </h1>
      <section className={css.block}>
        <span className={css.label}>{textOf("pcWindow")}</span>
        <div className={css.windowLine}>
          <Menu position="bottom-start" withinPortal width="target">
            <Menu.Target>
              <Button
                size="xs"
                variant="default"
                fullWidth
                className={css.menuButton}
                disabled={model.busy || model.windows.length === 0}
                aria-label={`${textOf("pcWindow")}: ${name}`}
                rightSection={<Icon name="chevronDown" size={14} />}
              >
                <span className={css.ellipsis}>{name}</span>
              </Button>
            </Menu.Target>
            <Menu.Dropdown>
              {model.windows.map((w) => (
                <Menu.Item
                  key={w.hwnd}
                  onClick={() => model.actions.choose(w.hwnd)}
                  leftSection={
                    w.hwnd === model.selectedHwnd ? <Icon name="check" size={14} /> : <span style={{ width: 14 }} />
                  }
                >
                  {`${pipDisplayName(w)} · ${sizeText(w.width, w.height)}`}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
          <ActionIcon
            variant="default"
            size={30}
            aria-label={textOf("pzPipRefresh")}
            disabled={model.busy}
            onClick={() => void model.actions.refresh(true)}
          >
            <Icon name="refresh" size={16} />
          </ActionIcon>
        </div>
      </section>
      <section className={css.switchLine}>
        <div className={css.switchText}>
          <span className={css.label}>{textOf("pzPipClickThrough")}</span>
          <span id={descriptionId} className={css.description}>
            {textOf("pcAlsoToggles", { 0: displayKeybind(keybind, layout) })}
          </span>
        </div>
        <ClickThroughSwitch model={model} describedBy={descriptionId} />
      </section>
      <section className={css.block}>
        <div className={css.sizeLine}>
          <span className={css.label}>{textOf("pzPipSize")}</span>
          <span className={css.size} data-pip-size="">
            {selected ? sizeText(model.width, model.height) : "–"}
          </span>
        </div>
        <WidthSlider model={model} />
      </section>
    </main>
  );
}
