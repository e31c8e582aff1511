"use client";
// The graph overlay settings page: every setting and item lives in the shared "graph_overlay"
// store, so each change reaches the open graph overlay window at once; only enabling, the
// hotkey and the game ties of FPS and latency items go to the back-end as commands.
import { Button, Collapse, ColorInput, Slider, Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useState } from "react";
import type { OverlayDataSource, OverlayItem } from "../contract/overlay";
import { hotkeyIds } from "../hotkeys/keybind";
import { HotkeySettingRow } from "../hotkeys/HotkeySettingRow";
import { useRunningGameNames } from "../live-boost/games";
import { Choice, SettingsRow, type RowIds } from "../settings/rows";
import { errorText } from "../shell/bridge/errors";
import { GuideLink } from "../shell/kit/GuideLink";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { ItemsEditor } from "../overlay/ItemsEditor";
import { monitorChoices } from "../overlay/monitors";
import { PositionControl } from "../overlay/PositionControl";
import { SettingSection } from "../overlay/Section";
import { graphOverlaySources } from "../overlay/sources";
import { parseHsla, pickedRecord, presetNames, presets, type ColourRecord, type PresetName } from "./colour";
import {
  call,
  graphOverlayStores as stores,
  graphOverlayTarget,
  sortedItems,
  useGraphAssociations,
  useGraphOverlay,
  type GraphSettings,
} from "./store";
import overlayCss from "../overlay/overlay.module.css";
import css from "./graphOverlay.module.css";

export const dataPointChoices = [5, 10, 15, 20, 25, 30, 40, 50];
const presetText = (name: string) => textOf(`grPreset${name.charAt(0).toUpperCase()}${name.slice(1)}`);

const logConsole = (command: string, error: unknown) =>
  console.error(`[GraphOverlay] ${command} failed: ${errorText(error)}`);

function RowSwitch({ ids, checked, onToggle }: { ids: RowIds; checked: boolean; onToggle(v: boolean): void }) {
  return (
    <Switch
      checked={checked}
      onChange={(e) => onToggle(e.currentTarget.checked)}
      aria-labelledby={ids.titleId}
      aria-describedby={ids.descriptionId}
    />
  );
}

function Pick<V extends string>({
  title,
  description,
  value,
  entries,
  onChoose,
}: {
  title: string;
  description: string;
  value: V;
  entries: [V, string][];
  onChoose(v: V): void;
}) {
  return (
    <SettingsRow title={title} description={description}>
      {(ids) => (
        <Choice
          ids={ids}
          shown={entries.find(([v]) => v === value)?.[1] ?? value}
          entries={entries.map(([v, label]) => ({ value: v, label }))}
          current={value}
          onChoose={(v) => onChoose(v as V)}
        />
      )}
    </SettingsRow>
  );
}

function Ratio({
  title,
  description,
  value,
  min,
  onChange,
}: {
  title: string;
  description: string;
  value: number;
  min: number;
  onChange(v: number): void;
}) {
  return (
    <SettingsRow title={title} description={description}>
      {(ids) => (
        <Slider
          className={css.slider}
          min={min}
          max={1}
          step={0.01}
          value={value}
          label={(v) => v.toFixed(2)}
          onChange={onChange}
          thumbLabel={title}
          thumbProps={{ "aria-describedby": ids.descriptionId }}
        />
      )}
    </SettingsRow>
  );
}

function Colour({
  title,
  description,
  value,
  onChange,
}: {
  title: string;
  description: string;
  value: ColourRecord;
  onChange(c: ColourRecord): void;
}) {
  return (
    <SettingsRow title={title} description={description}>
      {() => (
        <ColorInput
          className={css.colour}
          size="sm"
          format="hsla"
          value={value.hsla}
          aria-label={title}
          popoverProps={{ withinPortal: true }}
          onChange={(text) => {
            const picked = parseHsla(text);
            if (picked) onChange(pickedRecord(picked, value));
          }}
        />
      )}
    </SettingsRow>
  );
}

function Items() {
  const running = useRunningGameNames();
  const activeItems = useGraphOverlay((s) => s.activeItems);
  const associations = useGraphAssociations();
  const items = useMemo(() => sortedItems(activeItems) as OverlayItem[], [activeItems]);
  const games = useMemo(
    () => ({
      associations,
      running,
      onChoose: (id: number, game: string) => {
        const source = stores.overlay.getState().activeItems[String(id)]?.data_source ?? "";
        return stores.setAssociatedGame(id, game, source);
      },
    }),
    [associations, running],
  );
  return (
    <ItemsEditor
      items={items}
      sources={graphOverlaySources}
      onAdd={() => stores.handleAddItem()}
      onLabel={async (id, label) => {
        stores.handleUpdateItem(id, { label });
        return { ok: true, label };
      }}
      onSource={(id, source: OverlayDataSource) => stores.updateItemDataSource(id, source, running)}
      onRemove={(id) => stores.handleRemoveItem(id)}
      onDrop={(a, b) => stores.dropItem(a, b)}
      games={games}
    />
  );
}

function Advanced({ settings }: { settings: GraphSettings }) {
  const [open, setOpen] = useState(false);
  const set = stores.updateSettings;
  const colours = settings.globalGraphColors;
  const setColour = (key: keyof GraphSettings["globalGraphColors"]) => (c: ColourRecord) =>
    set((s) => ({ globalGraphColors: { ...s.globalGraphColors, [key]: c } }));
  return (
    <section className={overlayCss.section} aria-labelledby="graph-advanced-title">
      <div className={overlayCss.sectionHead}>
        <div className={overlayCss.sectionText}>
          <h2 id="graph-advanced-title" className={overlayCss.sectionTitle}>
            <Button
              variant="subtle"
              color="gray"
              size="compact-sm"
              className={css.disclosure}
              aria-expanded={open}
              aria-controls="graph-advanced"
              rightSection={
                <Icon
                  name="chevronDown"
                  size={14}
                  style={{ transform: open ? "rotate(180deg)" : undefined, transition: "transform 300ms" }}
                />
              }
              onClick={() => setOpen((o) => !o)}
            >
              {textOf("grAdvanced")}
            </Button>
          </h2>
          <span className={overlayCss.sectionDescription}>{textOf("grAdvancedDescription")}</span>
        </div>
      </div>
      <Collapse in={open} transitionDuration={300} id="graph-advanced">
        <div className={overlayCss.rows}>
          <SettingsRow title={textOf("grAnimation")} description={textOf("grAnimationDescription")}>
            {(ids) => (
              <RowSwitch
                ids={ids}
                checked={settings.animationActive}
                onToggle={(animationActive) => set({ animationActive })}
              />
            )}
          </SettingsRow>
          <Pick
            title={textOf("grGrid")}
            description={textOf("grGridDescription")}
            value={settings.GridAppearance.style}
            entries={[
              ["solid", textOf("grSolid")],
              ["dashed", textOf("grDashed")],
              ["none", textOf("grNone")],
            ]}
            onChoose={(style) => set((s) => ({ GridAppearance: { ...s.GridAppearance, style } }))}
          />
          <Ratio
            title={textOf("grGridOpacity")}
            description={textOf("grGridOpacityDescription")}
            min={0}
            value={settings.GridAppearance.opacity}
            onChange={(opacity) => set((s) => ({ GridAppearance: { ...s.GridAppearance, opacity } }))}
          />
          <Colour
            title={textOf("grGridColor")}
            description={textOf("grGridColorDescription")}
            value={settings.GridAppearance.color}
            onChange={(color) => set((s) => ({ GridAppearance: { ...s.GridAppearance, color } }))}
          />
          <Pick
            title={textOf("grYAxis")}
            description={textOf("grYAxisDescription")}
            value={settings.yAxis}
            entries={[
              ["left", textOf("grLeft")],
              ["right", textOf("grRight")],
              ["none", textOf("grNone")],
            ]}
            onChoose={(yAxis) => set({ yAxis })}
          />
          <Pick
            title={textOf("grYAxisDomain")}
            description={textOf("grYAxisDomainDescription")}
            value={settings.yAxisDomain}
            entries={[
              ["auto", textOf("grAuto")],
              ["fixed", textOf("grFixed")],
            ]}
            onChoose={(yAxisDomain) => set({ yAxisDomain })}
          />
          <Pick
            title={textOf("grGraphType")}
            description={textOf("grGraphTypeDescription")}
            value={settings.GraphAppearance.style}
            entries={[
              ["area", textOf("grArea")],
              ["line", textOf("grLine")],
            ]}
            onChoose={(style) => set((s) => ({ GraphAppearance: { ...s.GraphAppearance, style } }))}
          />
          <Ratio
            title={textOf("grGraphOpacity")}
            description={textOf("grGraphOpacityDescription")}
            min={0}
            value={settings.GraphAppearance.opacity}
            onChange={(opacity) => set((s) => ({ GraphAppearance: { ...s.GraphAppearance, opacity } }))}
          />
          <Colour
            title={textOf("grGraphColor")}
            description={textOf("grGraphColorDescription")}
            value={settings.GraphAppearance.color}
            onChange={(color) => set((s) => ({ GraphAppearance: { ...s.GraphAppearance, color } }))}
          />
          <div className={css.group}>
            <div className={css.groupHead}>
              <span className={css.groupTitle}>{textOf("grGraphColors")}</span>
              <span className={css.groupDescription}>{textOf("grGraphColorsDescription")}</span>
            </div>
            <Colour
              title={textOf("grLabelColor")}
              description={textOf("grLabelColorDescription")}
              value={colours.label}
              onChange={setColour("label")}
            />
            <Colour
              title={textOf("grStrokeColor")}
              description={textOf("grStrokeColorDescription")}
              value={colours["line-stroke"]}
              onChange={setColour("line-stroke")}
            />
            <Colour
              title={textOf("grAxisColor")}
              description={textOf("grAxisColorDescription")}
              value={colours["yAxis-label"]}
              onChange={setColour("yAxis-label")}
            />
          </div>
          <Ratio
            title={textOf("grMinWidth")}
            description={textOf("grMinWidthDescription")}
            min={0.15}
            value={settings.minGraphWidthRatio}
            onChange={(minGraphWidthRatio) => set({ minGraphWidthRatio })}
          />
          <Ratio
            title={textOf("grMinHeight")}
            description={textOf("grMinHeightDescription")}
            min={0.05}
            value={settings.minGraphHeightRatio}
            onChange={(minGraphHeightRatio) => set({ minGraphHeightRatio })}
          />
        </div>
      </Collapse>
    </section>
  );
}

export function GraphOverlayPage() {
  useLingui();
  const settings = useGraphOverlay((s) => s.settings);
  const [monitors, setMonitors] = useState<string[]>([]);
  const set = stores.updateSettings;

  useEffect(() => {
    let open = true;
    call("get_monitor_names").then(
      (names) => open && Array.isArray(names) && setMonitors(names.filter((n): n is string => typeof n === "string")),
      (error: unknown) => logConsole("get_monitor_names", error),
    );
    return () => {
      open = false;
    };
  }, []);

  const { entries: monitorEntries, shown: monitorShown } = monitorChoices(monitors, settings.selectedMonitor);
  const presetShown = (presetNames as readonly string[]).includes(settings.colorPreset)
    ? presetText(settings.colorPreset)
    : settings.colorPreset;

  return (
    <div className={overlayCss.page} data-page="graph-overlay">
      <GuideLink article="graphOverlay" placement="header" />
      <div className={overlayCss.rows}>
        <SettingsRow title={textOf("goEnable")} description={textOf("goEnableDescription")}>
          {(ids) => (
            <RowSwitch
              ids={ids}
              checked={settings.graphOverlayEnabled}
              onToggle={(enabled) => {
                set({ graphOverlayEnabled: enabled });
                call("set_overlay_enabled", { enabled, target: graphOverlayTarget }).catch((error: unknown) =>
                  logConsole("set_overlay_enabled", error),
                );
              }}
            />
          )}
        </SettingsRow>
        <SettingsRow title={textOf("goMonitor")} description={textOf("goMonitorDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={monitorShown}
              entries={monitorEntries}
              current={String(settings.selectedMonitor)}
              onChoose={(v) => set({ selectedMonitor: Number(v) })}
            />
          )}
        </SettingsRow>
      </div>
      <SettingSection title={textOf("ovPositionHeading")} description={textOf("ovPositionDescription")}>
        {(ids) => (
          <PositionControl
            position={settings.position}
            onChange={(p) => set({ position: [p[0], p[1]] })}
            describedBy={ids.descriptionId}
          />
        )}
      </SettingSection>
      <div className={overlayCss.rows}>
        <Pick
          title={textOf("goOrientation")}
          description={textOf("goOrientationDescription")}
          value={settings.orientation}
          entries={[
            ["vertical", textOf("goVertical")],
            ["horizontal", textOf("goHorizontal")],
          ]}
          onChoose={(orientation) => set({ orientation })}
        />
        <HotkeySettingRow
          id={hotkeyIds.graphOverlay}
          keybind={settings.hotkey}
          store={(hotkey) => set({ hotkey })}
          register={(id, hotkey) => call("register_hotkey", { id, hotkey })}
        />
        <SettingsRow title={textOf("grColorPreset")} description={textOf("grColorPresetDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={presetShown}
              entries={presetNames.map((name) => {
                const p = presets[name]();
                return {
                  value: name,
                  label: presetText(name),
                  swatch: [
                    p.GraphAppearance.color.hex,
                    p.globalGraphColors["line-stroke"].hex,
                    p.globalGraphColors.label.hex,
                  ],
                };
              })}
              current={settings.colorPreset}
              onChoose={(name) => stores.applyPreset(name as PresetName)}
            />
          )}
        </SettingsRow>
        <SettingsRow title={textOf("grDataPoints")} description={textOf("grDataPointsDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={String(settings.maxGraphPoints)}
              entries={dataPointChoices.map((n) => ({ value: String(n), label: String(n) }))}
              current={String(settings.maxGraphPoints)}
              onChoose={(v) => set({ maxGraphPoints: Number(v) })}
            />
          )}
        </SettingsRow>
      </div>
      <Items />
      <Advanced settings={settings} />
    </div>
  );
}
