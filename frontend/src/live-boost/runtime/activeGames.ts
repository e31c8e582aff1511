// The running games, their icons, the selected game and the core director's per-game results,
// shared by every page of the main window. `games_update` always carries the complete set; an
// equal set is ignored so nothing repaints.
import { failureText, isDoc, logTo, Observed, type RuntimeBridge } from "./bridge";
import type { Release } from "../../shell/bridge/bridge";
import type { MaskKind } from "../store";

export interface ActiveGame {
  title: string;
  creation_time: string | null;
}
export type ActiveGames = Record<string, ActiveGame>;

export interface ChildProcess {
  name: string;
  pid: number;
}

export interface GameBoostState {
  gameId: string;
  gameName: string;
  isBoosted: boolean;
  appliedProfileId: string | null;
  profileSource: "vexa_recommended" | "user_override" | null;
  maskKind: MaskKind | null;
  mask: string | null;
  childProcesses: ChildProcess[];
  warning?: string | null;
  warningMessageId?: string | null;
  warningInterpolationValues?: Record<string, string> | null;
  warningSeverity?: "warning" | "info" | null;
  warningKind?: string | null;
}

export interface ActiveGameState {
  games: ActiveGames;
  gameIcons: Record<string, string | null>;
  selectedGame: [string, ActiveGame] | null;
  boostStateByGameId: Record<string, GameBoostState>;
}

export const emptyActiveGameState: ActiveGameState = {
  games: {},
  gameIcons: {},
  selectedGame: null,
  boostStateByGameId: {},
};

export function activeGamesOf(payload: unknown): ActiveGames {
  const out: ActiveGames = {};
  if (!isDoc(payload)) return out;
  for (const [id, game] of Object.entries(payload)) {
    if (!isDoc(game)) continue;
    out[id] = {
      title: typeof game.title === "string" ? game.title : id,
      creation_time: typeof game.creation_time === "string" ? game.creation_time : null,
    };
  }
  return out;
}

export function sameGames(a: ActiveGames, b: ActiveGames): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every(
    (k) => Object.hasOwn(b, k) && b[k]!.title === a[k]!.title && b[k]!.creation_time === a[k]!.creation_time,
  );
}

const texts = (v: unknown): Record<string, string> | null => {
  if (!isDoc(v)) return null;
  const out: Record<string, string> = {};
  for (const [k, t] of Object.entries(v)) if (typeof t === "string" || typeof t === "number") out[k] = String(t);
  return out;
};
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function boostStateOf(v: unknown): GameBoostState | null {
  if (!isDoc(v) || typeof v.gameId !== "string" || v.gameId === "") return null;
  const children = Array.isArray(v.childProcesses)
    ? v.childProcesses.filter(
        (c): c is ChildProcess => isDoc(c) && typeof c.name === "string" && Number.isInteger(c.pid),
      )
    : [];
  return {
    gameId: v.gameId,
    gameName: typeof v.gameName === "string" ? v.gameName : "",
    isBoosted: v.isBoosted === true,
    appliedProfileId: textOrNull(v.appliedProfileId),
    profileSource:
      v.profileSource === "vexa_recommended" || v.profileSource === "user_override" ? v.profileSource : null,
    maskKind: v.maskKind === "cpu_set" || v.maskKind === "affinity" ? v.maskKind : null,
    mask: textOrNull(v.mask),
    childProcesses: children.map((c) => ({ name: c.name, pid: c.pid })),
    warning: textOrNull(v.warning),
    warningMessageId: textOrNull(v.warningMessageId),
    warningInterpolationValues: texts(v.warningInterpolationValues),
    warningSeverity: v.warningSeverity === "warning" || v.warningSeverity === "info" ? v.warningSeverity : null,
    warningKind: textOrNull(v.warningKind),
  };
}

// `core_director_update` carries {games: [...]}; `get_core_director_state` answers the bare list.
export function boostStatesOf(payload: unknown): Record<string, GameBoostState> {
  const out: Record<string, GameBoostState> = {};
  const list = Array.isArray(payload) ? payload : isDoc(payload) && Array.isArray(payload.games) ? payload.games : [];
  for (const entry of list) {
    const state = boostStateOf(entry);
    if (state) out[state.gameId] = state;
  }
  return out;
}

const tag = "[ActiveGameContext] ";

export class ActiveGameTracker extends Observed<ActiveGameState> {
  private open = false;
  private mounts = 0;
  private releases: Release[] = [];
  private eventsSeen = 0;
  private readonly iconsAsked = new Set<string>();

  constructor(private readonly bridge: RuntimeBridge) {
    super(emptyActiveGameState);
  }

  async mount(): Promise<void> {
    const mount = ++this.mounts;
    this.open = true;
    const current = () => this.open && mount === this.mounts;
    const follow = async (event: string, handler: (payload: unknown) => void, failure: string) => {
      try {
        const release = await this.bridge.listen(event, (e) => current() && handler(e.payload));
        if (!current()) return void release();
        this.releases.push(release);
      } catch (error) {
        logTo(this.bridge, failureText(tag + failure, error));
      }
    };
    await Promise.all([
      follow(
        "games_update",
        (p) => {
          this.eventsSeen++;
          this.takeEvent(activeGamesOf(p));
        },
        "Failed to get game state: ",
      ),
      follow(
        "core_director_update",
        (p) => this.set({ boostStateByGameId: boostStatesOf(p) }),
        "Failed to get core director state: ",
      ),
    ]);
    if (!current()) return;
    void this.bridge.invoke("get_core_director_state").then(
      (answer) => current() && this.set({ boostStateByGameId: boostStatesOf(answer) }),
      (error: unknown) =>
        current() && logTo(this.bridge, failureText(tag + "Failed to get core director state: ", error)),
    );
    this.fetchGames(current);
  }

  unmount(): void {
    this.mounts++;
    this.open = false;
    for (const release of this.releases.splice(0)) void release();
  }

  readonly setSelectedGame = (selected: [string, ActiveGame] | null): void => {
    this.select(selected);
  };

  private current = () => this.open;

  private fetchGames(current: () => boolean = this.current): void {
    const seen = this.eventsSeen;
    this.bridge.invoke("get_active_games").then(
      (answer) => {
        // A later event carries a newer complete set than this answer.
        if (!current() || this.eventsSeen !== seen) return;
        const games = activeGamesOf(answer);
        const selected = this.state.selectedGame ?? firstOf(games);
        if (!sameGames(games, this.state.games)) this.set({ games });
        this.askIcons(Object.keys(games));
        this.select(selected);
      },
      (error: unknown) => current() && logTo(this.bridge, failureText(tag + "Failed to get game state: ", error)),
    );
  }

  private takeEvent(games: ActiveGames): void {
    if (sameGames(games, this.state.games)) return;
    for (const key of this.iconsAsked) if (!Object.hasOwn(games, key)) this.iconsAsked.delete(key);
    const prior = this.state.selectedGame;
    const kept =
      prior && Object.hasOwn(games, prior[0]) ? ([prior[0], games[prior[0]]!] as [string, ActiveGame]) : null;
    this.set({ games });
    this.askIcons(Object.keys(games));
    this.select(kept ?? firstOf(games));
  }

  private select(selected: [string, ActiveGame] | null): void {
    const prior = this.state.selectedGame;
    const sameKey = (prior?.[0] ?? null) === (selected?.[0] ?? null);
    if (sameKey && prior?.[1] === selected?.[1]) return;
    this.set({ selectedGame: selected });
    if (!sameKey) this.fetchGames();
  }

  private askIcons(keys: string[]): void {
    const fresh = keys.filter((k) => !this.iconsAsked.has(k));
    if (fresh.length === 0) return;
    const icons = { ...this.state.gameIcons };
    for (const key of fresh) {
      this.iconsAsked.add(key);
      if (!Object.hasOwn(icons, key)) icons[key] = null;
      this.bridge.invoke("get_active_game_icon", { gameKey: key }).then(
        (icon) =>
          this.open &&
          this.set({ gameIcons: { ...this.state.gameIcons, [key]: typeof icon === "string" ? icon : null } }),
        (error: unknown) => {
          if (!this.open) return;
          this.set({ gameIcons: { ...this.state.gameIcons, [key]: null } });
          logTo(this.bridge, failureText(`${tag}Failed to get icon for ${key}: `, error));
        },
      );
    }
    this.set({ gameIcons: icons });
  }

  private set(patch: Partial<ActiveGameState>): void {
    this.publish({ ...this.state, ...patch });
  }
}

const firstOf = (games: ActiveGames): [string, ActiveGame] | null => {
  const first = Object.keys(games)[0];
  return first === undefined ? null : [first, games[first]!];
};
