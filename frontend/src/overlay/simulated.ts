// The overlay commands of the simulated back-end (outside the shell). Items, position and style
// are kept as options, as the back-end keeps them; the item-game ties live under
// `storagePrefix` + "overlay:games". A stored answer under "answer:get_monitor_names" replaces
// the two simulated monitors. The graph overlay's game ties are written to its association
// document, as the back-end writes it.
import { overlayDataSources, type OverlayItem } from "../contract/overlay";
import { localPrefix } from "../shell/stores/persisted";
import {
  registerSimulatedCommands,
  storagePrefix,
  type SimulatedBackend,
  type SimulatedCommand,
} from "../shell/simulated/backend";

const gamesKey = `${storagePrefix}overlay:games`;
const profiles = ["Default", "Minimal", "Colorful", "Custom"];

const store = (): Storage | null => (typeof localStorage === "undefined" ? null : localStorage);

function items(b: SimulatedBackend): OverlayItem[] {
  const stored = b.readOption("overlayItems");
  return Array.isArray(stored) ? (stored as OverlayItem[]) : [];
}

// Saved re-indexed from 0 in index order, and announced as the back-end announces a write.
function save(b: SimulatedBackend, list: OverlayItem[]): OverlayItem[] {
  const next = [...list].sort((a, c) => a.index - c.index).map((item, index) => ({ ...item, index }));
  b.writeOption("overlayItems", next);
  return next;
}

function checkedItem(v: unknown): OverlayItem {
  const item = v as Partial<OverlayItem> | null;
  if (!item || !Number.isInteger(item.id) || typeof item.label !== "string" || !Number.isInteger(item.index))
    throw new Error("invalid args `item`: expected an overlay item");
  if (!(overlayDataSources as readonly string[]).includes(String(item.data_source)))
    throw new Error(`unknown variant \`${String(item.data_source)}\``);
  return item as OverlayItem;
}

const games = (): Record<string, string> => JSON.parse(store()?.getItem(gamesKey) ?? "{}") as Record<string, string>;

const number = (v: unknown, name: string): number => {
  if (typeof v !== "number" || !Number.isFinite(v)) throw new Error(`invalid args \`${name}\`: expected a number`);
  return v;
};

const target = (v: unknown) => {
  if (v !== "Statistics" && !(typeof v === "object" && v !== null && "External" in v))
    throw new Error("invalid args `target`");
};

const accept: SimulatedCommand = () => null;

const commands: Record<string, SimulatedCommand> = {
  set_overlay_enabled: (args) => {
    target(args.target);
    if (typeof args.enabled !== "boolean") throw new Error("invalid args `enabled`: expected a boolean");
    return null;
  },
  move_overlay: (args, b) => {
    target(args.target);
    const x = number(args.x, "x");
    const y = number(args.y, "y");
    if (args.target === "Statistics") {
      b.writeOption("overlayX", x);
      b.writeOption("overlayY", y);
    }
    return null;
  },
  get_overlay_position: (_args, b) => [Number(b.readOption("overlayX") ?? 0), Number(b.readOption("overlayY") ?? 0)],
  set_overlay_monitor: (args) => {
    target(args.target);
    number(args.monitor, "monitor");
    return null;
  },
  get_monitor_names: () => {
    const text = store()?.getItem(`${storagePrefix}answer:get_monitor_names`);
    return text ? (JSON.parse(text) as unknown) : ["Display 1 (2560×1440)", "Display 2 (1920×1080)"];
  },
  set_overlay_profile: (args) => {
    if (!profiles.includes(String(args.profile))) throw new Error("unknown profile");
    return null;
  },
  set_background_color: accept,
  set_font_color: accept,
  set_font_height: accept,
  set_overlay_vertical: accept,
  add_overlay_item: (args, b) => {
    const item = checkedItem(args.item);
    const list = items(b);
    if (list.some((i) => i.id === item.id)) throw new Error("overlay item ID already exists");
    return save(b, [...list, item]);
  },
  update_overlay_item: (args, b) => {
    const item = checkedItem(args.item);
    const list = items(b);
    if (!list.some((i) => i.id === item.id)) throw new Error("overlay item not found");
    return save(
      b,
      list.map((i) => (i.id === item.id ? { ...item, label: item.label.trim() } : i)),
    );
  },
  delete_overlay_item: (args, b) => {
    const list = items(b);
    if (!list.some((i) => i.id === args.id)) throw new Error("overlay item not found");
    const ties = games();
    delete ties[String(args.id)];
    store()?.setItem(gamesKey, JSON.stringify(ties));
    return save(
      b,
      list.filter((i) => i.id !== args.id),
    );
  },
  reorder_overlay_items: (args, b) => {
    const list = items(b);
    const ids = args.ids;
    if (!Array.isArray(ids) || ids.length !== list.length || !list.every((i) => ids.includes(i.id)))
      throw new Error("reorder ids do not match the overlay items");
    return save(
      b,
      ids.map((id, index) => ({ ...list.find((i) => i.id === id)!, index })),
    );
  },
  get_overlay_item_games: () => games(),
  set_overlay_item_game: (args) => {
    if (typeof args.game !== "string") throw new Error("invalid args `game`: expected a string");
    store()?.setItem(gamesKey, JSON.stringify({ ...games(), [String(args.id)]: args.game }));
    return null;
  },
  // The back-end writes the graph overlay's association document itself.
  set_graph_overlay_item_game: (args) => {
    if (!Number.isInteger(args.id)) throw new Error("invalid args `id`: expected an integer");
    if (args.game !== null && args.game !== undefined && typeof args.game !== "string")
      throw new Error("invalid args `game`: expected a string or null");
    const key = `${localPrefix}graph_overlay_associations_no_persist`;
    const stored = JSON.parse(store()?.getItem(key) ?? "{}") as { associatedGames?: Record<string, string> };
    const ties = { ...stored.associatedGames };
    if (typeof args.game === "string") ties[String(args.id)] = args.game;
    else delete ties[String(args.id)];
    store()?.setItem(key, JSON.stringify({ associatedGames: ties }));
    return null;
  },
};

export function registerOverlayCommands(): void {
  registerSimulatedCommands(commands);
}
