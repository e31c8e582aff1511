// Which running game each game-source item of the statistics overlay follows: fetched on open,
// on every change of the running games and after every item command, only the newest answer
// counting. A choice shows at once; while choices are on their way a refetch waits until they
// have all settled, or at most `deferLimitMs`.
import { errorText } from "../shell/bridge/errors";

export type Associations = Readonly<Record<string, string>>;

export interface AssociationDeps {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(message: string): void;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const deferLimitMs = 5000;

function asAssociations(v: unknown): Associations {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return {};
  return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string"));
}

export class AssociationTracker {
  private map: Associations = {};
  private sequence = 0;
  private choosing = 0;
  private deferred = false;
  private deferTimer: unknown = null;
  private open = true;
  private readonly observers = new Set<() => void>();

  constructor(
    private readonly deps: AssociationDeps,
    private readonly deferMs = deferLimitMs,
  ) {}

  readonly snapshot = (): Associations => this.map;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  // The page opened (again): the first fetch.
  start(): void {
    this.open = true;
    this.refetch();
  }

  // A refetch, deferred while choices are on their way.
  refetch(): void {
    if (!this.open) return;
    if (this.choosing === 0) return void this.fetch();
    this.deferred = true;
    this.deferTimer ??= this.deps.setTimer(() => {
      this.deferTimer = null;
      this.flush();
    }, this.deferMs);
  }

  async choose(id: number, game: string): Promise<void> {
    this.set({ ...this.map, [String(id)]: game });
    this.choosing++;
    try {
      await this.deps.invoke("set_overlay_item_game", { id, game });
    } catch (error) {
      console.error(`set_overlay_item_game failed: ${errorText(error)}`);
    } finally {
      this.choosing--;
      if (this.choosing === 0) this.flush();
    }
  }

  close(): void {
    this.open = false;
    if (this.deferTimer !== null) this.deps.clearTimer(this.deferTimer);
    this.deferTimer = null;
  }

  private flush(): void {
    if (!this.deferred) return;
    this.deferred = false;
    if (this.deferTimer !== null) this.deps.clearTimer(this.deferTimer);
    this.deferTimer = null;
    void this.fetch();
  }

  private async fetch(): Promise<void> {
    const mine = ++this.sequence;
    try {
      const answer = await this.deps.invoke("get_overlay_item_games");
      if (mine === this.sequence && this.open) this.set(asAssociations(answer));
    } catch (error) {
      if (mine === this.sequence) this.deps.log(`[GameOverlay] get_overlay_item_games failed: ${errorText(error)}`);
    }
  }

  private set(map: Associations): void {
    this.map = map;
    for (const o of this.observers) o();
  }
}

// The text of a game-source item's game button, and whether it can be used.
export function gameButton(
  associated: string | undefined,
  running: readonly string[],
  texts: { game: string; select: string; waiting: string },
): { text: string; disabled: boolean } {
  if (running.length === 0) return { text: `${texts.game}: ${texts.waiting}`, disabled: true };
  return {
    text: `${texts.game}: ${associated !== undefined && running.includes(associated) ? associated : texts.select}`,
    disabled: false,
  };
}
