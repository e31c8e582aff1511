"use client";
// "Colors, shape and size": a closed disclosure whose rows set the interface kit's root
// attributes. Under an artwork style the brand colour, neutral colour and shape are the style's.
import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useId, useState } from "react";
import { useArtwork } from "../look/context";
import { artworkStore } from "../look/themeStore";
import { brandColours, neutralColours, scalings, shapes, transitions } from "../look/tokens";
import { Icon } from "../shell/kit/icons";
import { Segmented as SegmentedChoice } from "../shell/kit/Segmented";
import { textOf } from "../shell/kit/texts";
import { Choice, SettingsRow, type RowIds } from "../settings/rows";
import { resetAppearance, useAppearanceSettings, type AppearanceName } from "./appearance";
import css from "./customization.module.css";

const capital = (v: string) => v.charAt(0).toUpperCase() + v.slice(1);
// The swatch of each colour: the token sheet's base colour ("custom" is the interface's own).
export const swatches: Record<string, string> = {
  custom: "#3399ff",
  blue: "#3b82f6",
  indigo: "#6366f1",
  violet: "#8b5cf6",
  magenta: "#d946ef",
  pink: "#ec4899",
  red: "#ef4444",
  orange: "#f97316",
  yellow: "#eab308",
  moss: "#84a63a",
  green: "#22c55e",
  emerald: "#10b981",
  aqua: "#14b8c4",
  cyan: "#06b6d4",
};
const neutralSwatches: Record<string, string> = {
  custom: "#8b949e",
  gray: "#9a9a9a",
  sand: "#a09a8e",
  slate: "#949aa6",
};

const colourLabel = (v: string) => textOf(v === "custom" ? "customColorDefault" : `customColor${capital(v)}`);
const neutralLabel = (v: string) => textOf(v === "custom" ? "customColorDefault" : `customNeutral${capital(v)}`);
const shapeLabel = (v: string) => textOf(`customShape${capital(v)}`);

function SwatchChoice({
  ids,
  name,
  values,
  label,
  colours,
}: {
  ids: RowIds;
  name: AppearanceName;
  values: readonly string[];
  label(v: string): string;
  colours: Record<string, string>;
}) {
  const current = useAppearanceSettings((s) => s.values[name]);
  const set = useAppearanceSettings((s) => s.set);
  return (
    <Choice
      ids={ids}
      shown={label(current)}
      swatch={colours[current]}
      entries={values.map((v) => ({ value: v, label: label(v), swatch: colours[v] }))}
      current={current}
      onChoose={(v) => set(name, v)}
    />
  );
}

function Segmented({
  ids,
  name,
  values,
  label,
}: {
  ids: RowIds;
  name: AppearanceName;
  values: readonly string[];
  label(v: string): string;
}) {
  const current = useAppearanceSettings((s) => s.values[name]);
  const set = useAppearanceSettings((s) => s.set);
  return (
    <SegmentedChoice
      size="xs"
      aria-labelledby={ids.titleId}
      aria-describedby={ids.descriptionId}
      value={current}
      onChange={(v) => set(name, v)}
      data={values.map((v) => ({ value: v, label: label(v) }))}
    />
  );
}

// A setting the active style decides: its value on a disabled button.
function Locked({ ids, shown }: { ids: RowIds; shown: string }) {
  return (
    <Button
      variant="default"
      size="sm"
      disabled
      className={css.lockedValue}
      leftSection={<Icon name="lock" size={14} />}
      aria-labelledby={ids.titleId}
      aria-describedby={ids.descriptionId}
    >
      {shown}
    </Button>
  );
}

export function ColorsSection() {
  const [open, setOpen] = useState(false);
  const contentId = useId();
  const { style } = useArtwork();
  const values = useAppearanceSettings((s) => s.values);
  const lockedBy = style?.name ?? null;
  const lockedText = (standard: string) => (lockedBy ? textOf("customSetBy", { lockedBy }) : textOf(standard));
  const reset = () => {
    artworkStore().store.getState().chooseTheme(null);
    resetAppearance();
    notifications.show({ color: "green", message: textOf("customResetDone") });
  };
  return (
    <section className={css.section} data-artwork-surface="card">
      <button
        type="button"
        className={css.disclosure}
        aria-expanded={open}
        aria-controls={contentId}
        onClick={() => setOpen(!open)}
      >
        <span className={css.sectionText}>
          <span className={css.sectionTitle}>{textOf("customColorsTitle")}</span>
          <span className={css.sectionDescription}>
            {lockedBy ? textOf("customColorsLocked", { lockedBy }) : textOf("customColorsText")}
          </span>
        </span>
        <span className={css.disclosureIcon} data-open={open || undefined}>
          <Icon name="chevronDown" size={16} />
        </span>
      </button>
      <div id={contentId} hidden={!open} className={css.disclosureContent}>
        {open && (
          <>
            <SettingsRow title={textOf("customBrand")} description={lockedText("customBrandText")}>
              {(ids) =>
                lockedBy ? (
                  <Locked ids={ids} shown={colourLabel(values.brand)} />
                ) : (
                  <SwatchChoice ids={ids} name="brand" values={brandColours} label={colourLabel} colours={swatches} />
                )
              }
            </SettingsRow>
            <SettingsRow title={textOf("customAccent")} description={textOf("customAccentText")}>
              {(ids) => (
                <SwatchChoice ids={ids} name="accent" values={brandColours} label={colourLabel} colours={swatches} />
              )}
            </SettingsRow>
            <SettingsRow title={textOf("customNeutral")} description={lockedText("customNeutralText")}>
              {(ids) =>
                lockedBy ? (
                  <Locked ids={ids} shown={neutralLabel(values.neutral)} />
                ) : (
                  <SwatchChoice
                    ids={ids}
                    name="neutral"
                    values={neutralColours}
                    label={neutralLabel}
                    colours={neutralSwatches}
                  />
                )
              }
            </SettingsRow>
            <SettingsRow title={textOf("customShape")} description={lockedText("customShapeText")}>
              {(ids) =>
                lockedBy ? (
                  <Locked ids={ids} shown={shapeLabel(values.border)} />
                ) : (
                  <Segmented ids={ids} name="border" values={shapes} label={shapeLabel} />
                )
              }
            </SettingsRow>
            <SettingsRow title={textOf("customScaling")} description={textOf("customScalingText")}>
              {(ids) => <Segmented ids={ids} name="scaling" values={scalings} label={(v) => v} />}
            </SettingsRow>
            <SettingsRow title={textOf("customTransition")} description={textOf("customTransitionText")}>
              {(ids) => (
                <Segmented
                  ids={ids}
                  name="transition"
                  values={transitions}
                  label={(v) => textOf(`customTransition${capital(v)}`)}
                />
              )}
            </SettingsRow>
            <SettingsRow title={textOf("customReset")} description={textOf("customResetText")}>
              {(ids) => (
                <Button variant="default" size="sm" aria-describedby={ids.descriptionId} onClick={reset}>
                  {textOf("customResetButton")}
                </Button>
              )}
            </SettingsRow>
          </>
        )}
      </div>
    </section>
  );
}
