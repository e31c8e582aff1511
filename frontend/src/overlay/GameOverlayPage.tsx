"use client";
// The game overlay settings page: whether the statistics overlay shows, where, which items in
// which order (game sources tied to a running game), its hotkey, monitor, style, font size and
// orientation. Settings go to the option store and at once to the overlay; items and the
// position go only through their commands.
import { Switch } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { overlayItemMismatch, type OverlayDataSource, type OverlayItem } from "../contract/overlay";
import type { OptionKey, OptionsRecord } from "../contract/options";
import { hotkeyIds } from "../hotkeys/keybind";
import { HotkeySettingRow } from "../hotkeys/HotkeySettingRow";
import { useRunningGameNames } from "../live-boost/games";
import { Choice, SettingsRow, type RowIds } from "../settings/rows";
import { invoke, shellBridge, subscribe } from "../shell/bridge/bridge";
import { errorText, safeLogError } from "../shell/bridge/errors";
import { GuideLink } from "../shell/kit/GuideLink";
import { textOf } from "../shell/kit/texts";
import {
  useOption,
  useOptionValues,
  useOptionsDispatch,
  useOptionsLoadError,
  useOptionsReader,
} from "../shell/options/OptionsStateProvider";
import { writeOption, type OptionsDispatch } from "../shell/options/store";
import { AssociationTracker } from "./associations";
import { swatchCss } from "./colour";
import { ColourInput } from "./ColourInput";
import { ItemQueue, randomItemId, type ItemBackend } from "./itemQueue";
import { ItemsEditor } from "./ItemsEditor";
import { monitorChoices } from "./monitors";
import { PositionControl } from "./PositionControl";
import { isPosition, type Position } from "./position";
import { SettingSection } from "./Section";
import { gameOverlaySources } from "./sources";
import css from "./overlay.module.css";

const target = "Statistics";

// `name` is the profile the service knows; `text` names what the page shows for it.
export const overlayStyles: { name: string; text: string; swatches: string[] }[] = [
  { name: "Default", text: "goStyleDefault", swatches: ["#7D000000", "#FFFFFFFF", "#DCFFFFFF"] },
  { name: "Minimal", text: "goStyleMinimal", swatches: ["#00000000", "#FFFFFFFF", "#DCFFFFFF"] },
  { name: "Colorful", text: "goStyleColorful", swatches: ["#46000000", "#FF00FFFF", "#FFFFFF00"] },
  { name: "Custom", text: "goStyleCustom", swatches: [] },
];
export const fontSizes = [12, 14, 16, 18, 20, 22, 24, 28, 32];

// Outside the shell the simulated back-end learns the overlay commands before the first call.
let simulatedReady: Promise<void> | null = null;
const ready = (): Promise<void> => {
  if (shellBridge()) return Promise.resolve();
  simulatedReady ??= import("./simulated").then((m) => m.registerOverlayCommands());
  return simulatedReady;
};
const call = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
  await ready();
  return invoke<T>(command, args);
};

const logFailure = (command: string, error: unknown) => {
  const line = `[GameOverlay] ${command} failed: ${errorText(error)}`;
  console.error(line);
  safeLogError(line);
};

// A read when the page opens: a failure leaves the default and goes to the program log.
const logRead = (command: string, error: unknown) =>
  safeLogError(`[GameOverlay] ${command} failed: ${errorText(error)}`);

// A setting command: failures are logged; the option keeps the user's choice.
const send = (command: string, args: Record<string, unknown>): Promise<void> =>
  call(command, args).then(
    () => undefined,
    (error: unknown) => logFailure(command, error),
  );

function itemList(answer: unknown): OverlayItem[] {
  if (!Array.isArray(answer) || answer.some((i) => overlayItemMismatch(i) !== null))
    throw new Error("the overlay answered no item list");
  return answer as OverlayItem[];
}

// The item commands; every answer is also the option store's new `overlayItems` (kept locally).
function commandBackend(dispatch: OptionsDispatch): ItemBackend {
  const run = async (command: string, args: Record<string, unknown>) => {
    const items = itemList(await call(command, args));
    writeOption(dispatch, "overlayItems", items);
    return items;
  };
  return {
    add: (item) => run("add_overlay_item", { item }),
    update: (item) => run("update_overlay_item", { item }),
    remove: (id) => run("delete_overlay_item", { id }),
    reorder: (ids) => run("reorder_overlay_items", { ids }),
  };
}

const commandNames = {
  add: "add_overlay_item",
  update: "update_overlay_item",
  remove: "delete_overlay_item",
  reorder: "reorder_overlay_items",
};

// The items editor on the page's queue and associations; it alone repaints for an answer.
function Items({
  queue,
  tracker,
  loadError,
}: {
  queue: ItemQueue;
  tracker: AssociationTracker;
  loadError: string | null;
}) {
  const stored = useOption("overlayItems");
  useEffect(() => queue.follow(stored), [queue, stored]);
  const running = useRunningGameNames();
  const { items } = useSyncExternalStore(queue.subscribe, queue.snapshot, queue.snapshot);
  const associations = useSyncExternalStore(tracker.subscribe, tracker.snapshot, tracker.snapshot);
  const games = useMemo(
    () => ({ associations, running, onChoose: (id: number, game: string) => void tracker.choose(id, game) }),
    [associations, running, tracker],
  );
  return (
    <ItemsEditor
      items={items}
      sources={gameOverlaySources}
      loadError={loadError}
      onAdd={() => void queue.add()}
      onLabel={async (id, label) => {
        const outcome = await queue.update(id, { label });
        return { ok: outcome === "done", label: queue.snapshot().items.find((i) => i.id === id)?.label ?? label };
      }}
      onSource={async (id, source: OverlayDataSource) => (await queue.update(id, { data_source: source })) === "done"}
      onRemove={(id) => void queue.remove(id)}
      onDrop={(a, b) => void queue.drop(a, b)}
      games={games}
    />
  );
}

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

export function GameOverlayPage() {
  useLingui();
  const options = useOptionValues(
    "overlayBackgroundColor",
    "overlayEnabled",
    "overlayFontColor",
    "overlayFontColor2",
    "overlayFontHeight",
    "overlayKeybind",
    "overlayMonitor",
    "overlayStyle",
    "overlayVertical",
  );
  const dispatch = useOptionsDispatch();
  const readOptions = useOptionsReader();
  const loadError = useOptionsLoadError();
  const [position, setPosition] = useState<Position>([0, 0]);
  const [monitors, setMonitors] = useState<string[]>([]);

  const tracker = useMemo(
    () =>
      new AssociationTracker({
        invoke: (command, args) => call(command, args),
        log: (line) => safeLogError(line),
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      }),
    [],
  );
  const queue = useMemo(
    () =>
      new ItemQueue(commandBackend(dispatch), readOptions().overlayItems, {
        newId: randomItemId,
        onAnswer: () => tracker.refetch(),
        onFailure: (kind, error) => logFailure(commandNames[kind], error),
      }),
    // The queue lives as long as the page; later lists reach it through `follow` in `Items`.
    [dispatch, readOptions, tracker],
  );

  useEffect(() => {
    let open = true;
    tracker.start();
    const stop = subscribe("games_update", () => tracker.refetch());
    call("get_overlay_position").then(
      (p) => open && isPosition(p) && setPosition([p[0], p[1]]),
      (error: unknown) => logRead("get_overlay_position", error),
    );
    call("get_monitor_names").then(
      (names) => open && Array.isArray(names) && setMonitors(names.filter((n): n is string => typeof n === "string")),
      (error: unknown) => logRead("get_monitor_names", error),
    );
    return () => {
      open = false;
      stop();
      tracker.close();
    };
  }, [tracker]);

  const set = <K extends OptionKey>(key: K, value: OptionsRecord[K]) => writeOption(dispatch, key, value);

  const move = (p: Position) => {
    setPosition(p);
    void send("move_overlay", { target, x: p[0], y: p[1] });
  };

  const chooseStyle = async (name: string) => {
    set("overlayStyle", name);
    await send("set_overlay_profile", { profile: name });
    if (name !== "Custom") return;
    await send("set_background_color", { color: options.overlayBackgroundColor });
    await send("set_font_color", { color1: options.overlayFontColor, color2: options.overlayFontColor2 });
    await send("set_font_height", { height: options.overlayFontHeight });
  };

  const styleName = options.overlayStyle || "Default";
  const style = overlayStyles.find((s) => s.name === styleName);
  const { entries: monitorEntries, shown: monitorShown } = monitorChoices(monitors, options.overlayMonitor);
  const fontShown = fontSizes.includes(options.overlayFontHeight)
    ? textOf("goFontSizeValue", { 0: options.overlayFontHeight })
    : "";

  return (
    <div className={css.page} data-page="game-overlay">
      <GuideLink article="gameOverlay" placement="header" />
      <div className={css.rows}>
        <SettingsRow title={textOf("goEnable")} description={textOf("goEnableDescription")}>
          {(ids) => (
            <RowSwitch
              ids={ids}
              checked={options.overlayEnabled}
              onToggle={(enabled) => {
                set("overlayEnabled", enabled);
                void send("set_overlay_enabled", { enabled, target });
              }}
            />
          )}
        </SettingsRow>
      </div>
      <SettingSection title={textOf("ovPositionHeading")} description={textOf("ovPositionDescription")}>
        {(ids) => <PositionControl position={position} onChange={move} describedBy={ids.descriptionId} />}
      </SettingSection>
      <Items queue={queue} tracker={tracker} loadError={loadError} />
      <div className={css.rows}>
        <HotkeySettingRow
          id={hotkeyIds.gameOverlay}
          keybind={options.overlayKeybind}
          store={(k) => set("overlayKeybind", k)}
          register={(id, hotkey) => call("register_hotkey", { id, hotkey })}
        />
        <SettingsRow title={textOf("goMonitor")} description={textOf("goMonitorDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={monitorShown}
              entries={monitorEntries}
              current={String(options.overlayMonitor)}
              onChoose={(v) => {
                const monitor = Number(v);
                set("overlayMonitor", monitor);
                void send("set_overlay_monitor", { monitor, target });
              }}
            />
          )}
        </SettingsRow>
        <SettingsRow title={textOf("goStyle")} description={textOf("goStyleDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={style ? textOf(style.text) : styleName}
              swatch={style?.swatches.map(swatchCss)}
              entries={overlayStyles.map((s) => ({
                value: s.name,
                label: textOf(s.text),
                swatch: s.swatches.map(swatchCss),
              }))}
              current={styleName}
              onChoose={(v) => void chooseStyle(v)}
            />
          )}
        </SettingsRow>
        {styleName === "Custom" && (
          <div className={css.colours}>
            <ColourInput
              label={textOf("goBackgroundColor")}
              value={options.overlayBackgroundColor}
              onChange={(color) => {
                set("overlayBackgroundColor", color);
                void send("set_background_color", { color });
              }}
            />
            <ColourInput
              label={textOf("goPrimaryFontColor")}
              value={options.overlayFontColor}
              onChange={(color1) => {
                set("overlayFontColor", color1);
                void send("set_font_color", { color1, color2: options.overlayFontColor2 });
              }}
            />
            <ColourInput
              label={textOf("goSecondaryFontColor")}
              value={options.overlayFontColor2}
              onChange={(color2) => {
                set("overlayFontColor2", color2);
                void send("set_font_color", { color1: options.overlayFontColor, color2 });
              }}
            />
          </div>
        )}
        <SettingsRow title={textOf("goFontSize")} description={textOf("goFontSizeDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={fontShown}
              entries={fontSizes.map((n) => ({ value: String(n), label: textOf("goFontSizeValue", { 0: n }) }))}
              current={String(options.overlayFontHeight)}
              onChoose={(v) => {
                const height = Number(v);
                set("overlayFontHeight", height);
                void send("set_font_height", { height });
              }}
            />
          )}
        </SettingsRow>
        <SettingsRow title={textOf("goOrientation")} description={textOf("goOrientationDescription")}>
          {(ids) => (
            <Choice
              ids={ids}
              shown={textOf(options.overlayVertical ? "goVertical" : "goHorizontal")}
              entries={[
                { value: "vertical", label: textOf("goVertical") },
                { value: "horizontal", label: textOf("goHorizontal") },
              ]}
              current={options.overlayVertical ? "vertical" : "horizontal"}
              onChoose={(v) => {
                const vertical = v === "vertical";
                set("overlayVertical", vertical);
                void send("set_overlay_vertical", { vertical });
              }}
            />
          )}
        </SettingsRow>
      </div>
    </div>
  );
}
