"use client";
// The display block of the Display category: each monitor's resolution, refresh rate and HDR,
// the swap of the first two displays, and night light with its strength.
import { Button, Menu, Slider, Switch, TextInput } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useState } from "react";
import type { DisplayInfo } from "../contract/personalize";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { itemOf } from "./catalogue";
import { usePersonalize, usePersonalizeActions } from "./context";
import { byNumber, canSwap, fasterRate, modeForSize, parseStrength, ratesAt, sizesOf } from "./display";
import { SettingRow } from "./SettingRow";
import css from "./personalize.module.css";

const sizeText = (s: { width: number; height: number }) => `${s.width} × ${s.height}`;

// A labelled menu of a monitor, named by the monitor's heading, the label and the current choice.
function ModeMenu({
  label,
  name,
  current,
  disabled,
  choices,
}: {
  label: string;
  name: string;
  current: string;
  disabled: boolean;
  choices: { text: string; choose: () => void }[];
}) {
  return (
    <label className={css.menuField}>
      <span className={css.fieldLabel}>{label}</span>
      <Menu position="bottom-start" withinPortal>
        <Menu.Target>
          <Button
            size="xs"
            variant="default"
            disabled={disabled}
            aria-label={`${name}: ${current}`}
            rightSection={<Icon name="chevronDown" size={14} />}
          >
            {current}
          </Button>
        </Menu.Target>
        <Menu.Dropdown>
          {choices.map((c) => (
            <Menu.Item key={c.text} onClick={c.choose}>
              {c.text}
            </Menu.Item>
          ))}
        </Menu.Dropdown>
      </Menu>
    </label>
  );
}

function MonitorBlock({ monitor }: { monitor: DisplayInfo }) {
  const resolutionPending = usePersonalize(
    (s) => s.batch || s.pending.has(`display.resolution.${monitor.id}`) || s.pending.has("display.swapResolutions"),
  );
  const hdrPending = usePersonalize((s) => s.batch || s.pending.has(`display.hdr.${monitor.id}`));
  const { setResolution, setHdr } = usePersonalizeActions();
  const heading = `${textOf("pzMonitorHeading", { 0: monitor.number })} · ${monitor.name}`;
  const sizes = sizesOf(monitor);
  const rates = ratesAt(monitor, monitor);
  const faster = fasterRate(monitor);
  const resolutionLabel = textOf("pzResolution");
  const rateLabel = textOf("pzRefreshRate");
  return (
    <section className={css.monitor} aria-label={heading}>
      <h4 className={css.monitorHeading}>{heading}</h4>
      <div className={css.monitorMenus}>
        <ModeMenu
          label={resolutionLabel}
          name={`${heading}, ${resolutionLabel}`}
          current={sizeText(monitor)}
          disabled={resolutionPending || sizes.length === 0}
          choices={sizes.map((size) => ({
            text: sizeText(size),
            choose: () => {
              const mode = modeForSize(monitor, size);
              if (mode) void setResolution(monitor.id, mode.width, mode.height, mode.refresh);
            },
          }))}
        />
        <ModeMenu
          label={rateLabel}
          name={`${heading}, ${rateLabel}`}
          current={textOf("pzHz", { 0: monitor.refresh })}
          disabled={resolutionPending || rates.length === 0}
          choices={rates.map((rate) => ({
            text: textOf("pzHz", { 0: rate }),
            choose: () => void setResolution(monitor.id, monitor.width, monitor.height, rate),
          }))}
        />
      </div>
      {faster !== null && (
        <div className={css.warningLine}>
          <Icon name="warning" size={14} /> {textOf("pzCanRunAt", { max: faster })}
        </div>
      )}
      {monitor.hdrSupported && (
        <div className={css.row}>
          <div className={css.rowText}>
            <div className={css.rowLabel}>{textOf("pzUseHdr")}</div>
            <div className={css.rowDescription}>{textOf("pzUseHdrDesc")}</div>
          </div>
          <div className={css.rowControl}>
            <Switch
              checked={monitor.hdrEnabled}
              disabled={hdrPending}
              aria-label={`${heading}, ${textOf("pzUseHdr")}`}
              onChange={(e) => void setHdr(monitor.id, e.currentTarget.checked)}
            />
          </div>
        </div>
      )}
    </section>
  );
}

function SwapRow({ monitors }: { monitors: DisplayInfo[] }) {
  const pending = usePersonalize((s) => s.batch || s.pending.has("display.swapResolutions"));
  const { swapResolutions } = usePersonalizeActions();
  const possible = canSwap(monitors);
  if (possible === null) return null;
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <div className={css.rowLabel}>{textOf("pzSwapTitle")}</div>
        <div className={css.rowDescription}>{textOf(possible ? "pzSwapText" : "pzSwapNone")}</div>
      </div>
      <div className={css.rowControl}>
        <Button size="xs" variant="default" disabled={!possible || pending} onClick={() => void swapResolutions()}>
          {textOf("pzSwap")}
        </Button>
      </div>
    </div>
  );
}

function NightLight() {
  const strength = usePersonalize((s) => s.status?.display.nightLightStrength ?? 0);
  const pending = usePersonalize((s) => s.batch || s.pending.has("display.nightLightStrength"));
  const { setNightLightStrength } = usePersonalizeActions();
  const [text, setText] = useState(String(strength));
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(String(strength));
  }, [strength, editing]);
  const nightLight = itemOf("display.nightLight")!;
  const label = textOf("pzStrength");
  return (
    <>
      <SettingRow item={nightLight} />
      <div className={css.row} data-setting-key="display.nightLightStrength">
        <div className={css.rowText}>
          <div className={css.rowLabel}>{label}</div>
        </div>
        <div className={css.strength}>
          <span className={css.sliderEnd}>{textOf("pzLessWarm")}</span>
          <Slider
            className={css.slider}
            min={0}
            max={100}
            step={1}
            value={strength}
            disabled={pending}
            label={null}
            aria-label={label}
            onChange={(v) => setNightLightStrength(v)}
          />
          <span className={css.sliderEnd}>{textOf("pzMoreWarm")}</span>
          <TextInput
            className={css.strengthField}
            size="xs"
            value={text}
            disabled={pending}
            aria-label={label}
            rightSection={<span className={css.percent}>%</span>}
            onFocus={() => setEditing(true)}
            onBlur={() => {
              setEditing(false);
              setText(String(strength));
            }}
            onChange={(e) => {
              setText(e.currentTarget.value);
              const v = parseStrength(e.currentTarget.value);
              if (v !== null) setNightLightStrength(v);
            }}
          />
        </div>
      </div>
    </>
  );
}

export function DisplayBlock() {
  useLingui();
  const display = usePersonalize((s) => s.status?.display);
  const { readSections } = usePersonalizeActions();
  if (!display) return null;
  const monitors = byNumber(display.monitors);
  return (
    <div className={css.displayBlock} data-display-block="">
      {display.monitorsError !== null ? (
        <div className={css.row}>
          <div className={css.rowText}>
            <div className={css.rowLabel}>{textOf("pzDisplaysUnreadable")}</div>
          </div>
          <div className={css.rowControl}>
            <Button
              size="xs"
              variant="default"
              onClick={() =>
                void readSections(["monitors"]).catch((e: unknown) =>
                  safeLogError(`failed to read the displays: ${errorText(e)}`),
                )
              }
            >
              {textOf("pzTryAgain")}
            </Button>
          </div>
        </div>
      ) : (
        <>
          <div className={css.monitors}>
            {monitors.map((m) => (
              <MonitorBlock key={m.id} monitor={m} />
            ))}
          </div>
          <SwapRow monitors={monitors} />
        </>
      )}
      <NightLight />
    </div>
  );
}
