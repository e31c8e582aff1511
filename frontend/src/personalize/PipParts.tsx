"use client";
// The picture-in-picture controls both places show: the click-through switch, the width slider
// that scales and the size as width × height.
import { Slider, Switch } from "@mantine/core";
import { textOf } from "../shell/kit/texts";
import { pipLimits, sizeControlsDisabled, type PipActions, type PipState } from "./pipModel";

type Model = PipState & { actions: PipActions };

export const sizeText = (width: number, height: number) => `${width} × ${height}`;

export function ClickThroughSwitch({ model, describedBy }: { model: Model; describedBy?: string }) {
  const on = model.status.enabled;
  return (
    <Switch
      checked={on}
      disabled={model.busy || (!on && model.selectedHwnd === null)}
      aria-label={textOf("pzPipClickThrough")}
      aria-describedby={describedBy}
      data-pip-click-through=""
      onChange={() => void model.actions.toggleClickThrough()}
    />
  );
}

export function WidthSlider({ model, className }: { model: Model; className?: string }) {
  return (
    <Slider
      className={className}
      min={pipLimits.minWidth}
      max={pipLimits.maxWidth}
      step={pipLimits.step}
      value={model.width}
      disabled={sizeControlsDisabled(model)}
      label={null}
      thumbLabel={textOf("pzPipWidthSlider")}
      onChange={(w) => model.actions.scaleWidth(w)}
    />
  );
}
