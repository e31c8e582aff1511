// Making the batch file that starts a game with the CPU affinity best for this machine: find the
// install folder (or let the user pick it), ask where to save, have the back-end write it.
import { errorText } from "../shell/bridge/errors";
import type { OpenDialogOptions, SaveDialogOptions } from "../shell/bridge/platform";

export interface BatchFileState {
  // The game while a creation runs.
  selected: string | null;
  // Folders to choose from (more than one found).
  candidates: string[];
  searching: boolean;
  createdPath: string | null;
  error: string | null;
}

export interface BatchFileDeps {
  gamePaths(game: string): Promise<unknown>;
  save(options: SaveDialogOptions): Promise<string | null>;
  pickFolder(options: OpenDialogOptions): Promise<string | string[] | null>;
  build(args: { game: string; outputPath: string; gamePath: string }): Promise<unknown>;
  texts: { filter: string; pickerTitle: string };
}

const idle: BatchFileState = { selected: null, candidates: [], searching: false, createdPath: null, error: null };

export class BatchFileFlow {
  private state: BatchFileState = idle;
  private readonly observers = new Set<() => void>();

  constructor(
    private readonly deps: BatchFileDeps,
    private readonly game = "bdo",
  ) {}

  readonly snapshot = (): BatchFileState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  async create(): Promise<void> {
    if (this.state.selected !== null) return;
    this.set({ ...idle, selected: this.game, searching: true });
    let paths: string[];
    try {
      const answer = await this.deps.gamePaths(this.game);
      paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
    } catch (error) {
      return this.set({ ...this.state, searching: false, error: errorText(error) });
    }
    if (paths.length === 1) return this.buildWith(paths[0]!);
    if (paths.length > 1) return this.set({ ...this.state, searching: false, candidates: paths });
    this.set(idle);
  }

  // A folder of the list.
  choose(folder: string): Promise<void> {
    this.set({ ...this.state, candidates: [] });
    return this.buildWith(folder);
  }

  // The list closed without a choice.
  dismissCandidates(): void {
    this.set({ ...this.state, selected: null, candidates: [] });
  }

  async pickManually(): Promise<void> {
    const picked = await this.deps.pickFolder({ directory: true, multiple: false, title: this.deps.texts.pickerTitle });
    const folder = Array.isArray(picked) ? picked[0] : picked;
    if (!folder) return;
    this.set({ ...this.state, selected: this.state.selected ?? this.game, candidates: [], error: null });
    return this.buildWith(folder);
  }

  closeError(): void {
    this.set({ ...this.state, error: null, selected: null });
  }

  closeCreated(): void {
    this.set({ ...this.state, createdPath: null });
  }

  private async buildWith(gamePath: string): Promise<void> {
    const game = this.state.selected ?? this.game;
    const outputPath = await this.deps.save({
      defaultPath: `run_${game}.bat`,
      filters: [{ name: this.deps.texts.filter, extensions: ["bat"] }],
    });
    if (!outputPath) return this.set({ ...this.state, selected: null, candidates: [], searching: false });
    try {
      await this.deps.build({ game, outputPath, gamePath });
    } catch (error) {
      return this.set({ ...this.state, searching: false, error: errorText(error) });
    }
    this.set({ ...idle, createdPath: outputPath });
  }

  private set(state: BatchFileState): void {
    this.state = state;
    for (const o of this.observers) o();
  }
}
