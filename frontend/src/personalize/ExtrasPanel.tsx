"use client";
// The Extras category: the picture-in-picture tray icon, the window, click-through with its
// hotkey, and the size.
import { Button, Menu, NumberInput, Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useId, useState, type ReactNode } from "react";
import { HotkeySettingRow } from "../hotkeys/HotkeySettingRow";
import { hotkeyIds, displayKeybind } from "../hotkeys/keybind";
import { useKeyboardLayoutMap } from "../hotkeys/keyCapture";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { ClickThroughSwitch, sizeText, WidthSlider } from "./PipParts";
import { pipLimits, selectedWindow, sizeControlsDisabled } from "./pipModel";
import { usePipModel } from "./usePipModel";
import css from "./panels.module.css";

function Row({
  label,
  description,
  descriptionId,
  children,
  below,
}: {
  label: string;
  description: ReactNode;
  descriptionId?: string;
  children: ReactNode;
  below?: ReactNode;
}) {
  return (
    <div className={css.pipRow}>
      <div className={css.pipRowMain}>
        <div className={css.rowText}>
          <span className={css.rowLabel}>{label}</span>
          <span id={descriptionId} className={css.pipDescription}>
            {description}
          </span>
        </div>
        <div className={css.pipControl}>{children}</div>
      </div>
      {below}
    </div>
  );
}

// A number field that takes its value on Enter or when it loses focus, so typing "300" never
// passes through 3 and 30.
function SizeField({
  label,
  value,
  min,
  max,
  disabled,
  onCommit,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  disabled: boolean;
  onCommit(v: number): void;
}) {
  const [draft, setDraft] = useState<string | number>(value);
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setDraft(value);
  }, [value, editing]);
  const commit = () => {
    setEditing(false);
    const n = typeof draft === "number" ? draft : Number.parseFloat(draft);
    if (Number.isFinite(n)) onCommit(n);
    else setDraft(value);
  };
  return (
    <NumberInput
      size="xs"
      w={92}
      label={label}
      min={min}
      max={max}
      step={pipLimits.step}
      clampBehavior="none"
      allowDecimal={false}
      value={draft}
      disabled={disabled}
      onFocus={() => setEditing(true)}
      onChange={(v) => {
        setEditing(true);
        setDraft(v);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
    />
  );
}

export default function ExtrasPanel() {
  useLingui();
  const model = usePipModel();
  const layout = useKeyboardLayoutMap();
  const { pipTray, pipClickThroughKeybind } = useOptionValues("pipTray", "pipClickThroughKeybind");
  const dispatch = useOptionsDispatch();
  const clickThroughId = useId();
  const selected = selectedWindow(model);
  const sizeDisabled = sizeControlsDisabled(model);
  const statusLine = model.status.enabled ? (
    <span data-pip-status="on">
      {textOf("pzPipClickThroughOn", { 0: "\u0000" })
        .split("\u0000")
        .map((part, i) =>
          i === 0
            ? part
            : [
                <span key={i} className={css.brand}>
                  {model.status.display ?? textOf("pzPipWindow")}
                </span>,
                part,
              ],
        )}
    </span>
  ) : (
    <span data-pip-status="off">{textOf("pzPipClickThroughOff")}</span>
  );
  return (
    <div className={css.extras} data-extras-panel="">
      <div className={css.card}>
        <Row label={textOf("pzPipTray")} description={textOf("pzPipTrayDescription")}>
          <Switch
            checked={pipTray}
            aria-label={textOf("pzPipTray")}
            onChange={(e) => writeOption(dispatch, "pipTray", e.currentTarget.checked)}
          />
        </Row>
        <Row label={textOf("pzPipWindow")} description={textOf("pzPipWindowDescription")}>
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <Button
                size="xs"
                variant="default"
                className={css.pipMenuButton}
                disabled={model.busy || model.windows.length === 0}
                aria-label={`${textOf("pzPipWindow")}: ${selected?.display ?? textOf("pzPipNoWindow")}`}
                rightSection={<Icon name="chevronDown" size={14} />}
              >
                <span className={css.ellipsis}>{selected?.display ?? textOf("pzPipNoWindow")}</span>
              </Button>
            </Menu.Target>
            <Menu.Dropdown data-pip-menu="">
              {model.windows.map((w) => (
                <Menu.Item
                  key={w.hwnd}
                  onClick={() => model.actions.choose(w.hwnd)}
                  leftSection={
                    w.hwnd === model.selectedHwnd ? <Icon name="check" size={14} /> : <span style={{ width: 14 }} />
                  }
                >
                  {w.display}
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
          <Button
            size="xs"
            variant="default"
            leftSection={<Icon name="refresh" size={14} />}
            disabled={model.busy}
            onClick={() => void model.actions.refresh(true)}
          >
            {textOf("pzPipRefresh")}
          </Button>
        </Row>
        <Row
          label={textOf("pzPipClickThrough")}
          descriptionId={clickThroughId}
          description={textOf("pzPipClickThroughDescription", { 0: displayKeybind(pipClickThroughKeybind, layout) })}
          below={<div className={css.pipStatus}>{statusLine}</div>}
        >
          <ClickThroughSwitch model={model} describedBy={clickThroughId} />
        </Row>
        {/* The hotkey row draws its own separator. */}
        <div className={`${css.pipRow} ${css.pipHotkey}`}>
          <HotkeySettingRow
            id={hotkeyIds.pipClickThrough}
            keybind={pipClickThroughKeybind}
            store={(k) => writeOption(dispatch, "pipClickThroughKeybind", k)}
            label={textOf("pzPipHotkeyLabel")}
            description={textOf("pzPipHotkeyDescription")}
          />
        </div>
        <Row label={textOf("pzPipSize")} description={textOf("pzPipSizeDescription")}>
          <span className={css.pipSize} data-pip-size="">
            {sizeText(model.width, model.height)}
          </span>
        </Row>
        <div className={css.pipSizeControls}>
          <WidthSlider model={model} className={css.pipSlider} />
          <SizeField
            label={textOf("pzPipWidth")}
            value={model.width}
            min={pipLimits.minWidth}
            max={pipLimits.maxWidth}
            disabled={sizeDisabled}
            onCommit={model.actions.setWidth}
          />
          <SizeField
            label={textOf("pzPipHeight")}
            value={model.height}
            min={pipLimits.minHeight}
            max={pipLimits.maxHeight}
            disabled={sizeDisabled}
            onCommit={model.actions.setHeight}
          />
        </div>
      </div>
    </div>
  );
}
