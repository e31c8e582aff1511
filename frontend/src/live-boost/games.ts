// The installed games (the back-end's installed-apps catalogue) and the names of the games
// running now, for the live boost, VPN and overlay pages. The trackers hold the rules; the hooks
// only tie them to a component's life.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { invoke, listen, type Release } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import type { InstalledGame } from "./keys";
import { liveBoostEvents } from "./store";

export interface GameListBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: { payload: unknown }) => void): Promise<Release>;
  wait(ms: number): Promise<void>;
}

const realBridge: GameListBridge = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, handler),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
};

export interface InstalledGamesState {
  games: InstalledGame[];
  isLoading: boolean;
  error: string | null;
}

export const subscribeAttempts = 3;
export const subscribeRetryMs = 200;

export class InstalledGamesTracker {
  private state: InstalledGamesState = { games: [], isLoading: true, error: null };
  private readonly observers = new Set<() => void>();
  private newest = 0;
  private pendingRefresh: { request: number; resolve: (games: InstalledGame[]) => void } | null = null;
  private open = false;
  // Each mount's number: a subscription that resolves after its mount ended releases itself.
  private mounts = 0;
  private release: Release | null = null;

  constructor(private readonly bridge: GameListBridge = realBridge) {}

  readonly snapshot = (): InstalledGamesState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  async mount(): Promise<void> {
    const mount = ++this.mounts;
    this.open = true;
    const current = () => this.open && mount === this.mounts;
    for (let attempt = 1; attempt <= subscribeAttempts && current(); attempt++) {
      try {
        const release = await this.bridge.listen(liveBoostEvents.availableGamesChanged, () => {
          if (current()) void this.fetch();
        });
        if (!current()) return void release();
        this.release = release;
        break;
      } catch (error) {
        if (attempt === subscribeAttempts) this.set({ error: errorText(error) });
        else await this.bridge.wait(subscribeRetryMs);
      }
    }
    if (current()) void this.fetch();
  }

  unmount(): void {
    this.mounts++;
    this.open = false;
    if (this.release) void this.release();
    this.release = null;
    this.settleRefresh([]);
  }

  // A new request that supersedes every earlier one; its own games, or [] when it fails, is
  // superseded or the page closes first.
  refetch = (): Promise<InstalledGame[]> =>
    new Promise((resolve) => {
      const request = this.fetch();
      this.pendingRefresh = { request, resolve };
    });

  private fetch(): number {
    const request = ++this.newest;
    // Any newer request supersedes a pending manual refresh.
    if (this.pendingRefresh && this.pendingRefresh.request < request) this.settleRefresh([]);
    this.bridge.invoke("get_installed_games").then(
      (answer) => {
        const games = Array.isArray(answer) ? (answer as InstalledGame[]) : [];
        if (this.applies(request)) this.set({ games, error: null, isLoading: false });
        this.settleRefresh(games, request);
      },
      (error: unknown) => {
        if (this.applies(request)) this.set({ error: errorText(error), isLoading: false });
        this.settleRefresh([], request);
      },
    );
    return request;
  }

  private applies(request: number): boolean {
    return this.open && request === this.newest;
  }

  private settleRefresh(games: InstalledGame[], request?: number): void {
    const pending = this.pendingRefresh;
    if (!pending || (request !== undefined && pending.request !== request)) return;
    this.pendingRefresh = null;
    pending.resolve(games);
  }

  private set(patch: Partial<InstalledGamesState>): void {
    this.state = { ...this.state, ...patch };
    for (const o of this.observers) o();
  }
}

export function useInstalledGames(
  bridge?: GameListBridge,
): InstalledGamesState & { refetch(): Promise<InstalledGame[]> } {
  const tracker = useMemo(() => new InstalledGamesTracker(bridge), [bridge]);
  useEffect(() => {
    void tracker.mount();
    return () => tracker.unmount();
  }, [tracker]);
  const state = useSyncExternalStore(tracker.subscribe, tracker.snapshot, tracker.snapshot);
  return { ...state, refetch: tracker.refetch };
}

const sortedKeys = (payload: unknown): string[] =>
  typeof payload === "object" && payload !== null && !Array.isArray(payload) ? Object.keys(payload).sort() : [];

// The running games' names: every `games_update` replaces the list; the `get_active_games`
// answer counts only when no event came after the request was sent.
export class RunningGameNamesTracker {
  private names: string[] = [];
  private readonly observers = new Set<() => void>();
  private eventsSeen = 0;
  private open = false;
  private mounts = 0;
  private release: Release | null = null;

  constructor(private readonly bridge: GameListBridge = realBridge) {}

  readonly snapshot = (): string[] => this.names;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  async mount(): Promise<void> {
    const mount = ++this.mounts;
    this.open = true;
    const current = () => this.open && mount === this.mounts;
    try {
      const release = await this.bridge.listen("games_update", (e) => {
        if (!current()) return;
        this.eventsSeen++;
        this.set(sortedKeys(e.payload));
      });
      if (!current()) return void release();
      this.release = release;
    } catch {
      // Without events the answer below is all there is.
    }
    const seen = this.eventsSeen;
    try {
      const answer = await this.bridge.invoke("get_active_games");
      if (current() && this.eventsSeen === seen) this.set(sortedKeys(answer));
    } catch {
      // The list stays as it is.
    }
  }

  unmount(): void {
    this.mounts++;
    this.open = false;
    if (this.release) void this.release();
    this.release = null;
  }

  private set(names: string[]): void {
    if (!this.open) return;
    this.names = names;
    for (const o of this.observers) o();
  }
}

export function useRunningGameNames(bridge?: GameListBridge): string[] {
  const [tracker] = useState(() => new RunningGameNamesTracker(bridge));
  useEffect(() => {
    void tracker.mount();
    return () => tracker.unmount();
  }, [tracker]);
  return useSyncExternalStore(tracker.subscribe, tracker.snapshot, tracker.snapshot);
}

// The smallest name in text order, or null for none.
export const smallestGameName = (names: readonly string[]): string | null =>
  names.length === 0 ? null : names.reduce((a, b) => (b < a ? b : a));
