// The item mutations of an overlay items editor: one queue, each command built from the newest
// list when its turn comes (a change of an item that has gone meanwhile is skipped), a failure
// never stopping the queue. Every answer is the complete list and replaces the local one; a
// dropped item is shown at its new place at once and the last confirmed list comes back when the
// reorder fails. While nothing is in flight the confirmed list follows the stored one.
import type { OverlayDataSource, OverlayItem } from "../contract/overlay";

// Where the changes go: the overlay commands, or a store.
export interface ItemBackend {
  add(item: OverlayItem): Promise<OverlayItem[]>;
  update(item: OverlayItem): Promise<OverlayItem[]>;
  remove(id: number): Promise<OverlayItem[]>;
  reorder(ids: number[]): Promise<OverlayItem[]>;
}

export type ItemCommandKind = "add" | "update" | "remove" | "reorder";
export type Outcome = "done" | "failed" | "skipped";

export interface ItemQueueHooks {
  // A new item's id.
  newId(): number;
  // After every answered command (refetch what depends on the items).
  onAnswer?(kind: ItemCommandKind): void;
  onFailure?(kind: ItemCommandKind, error: unknown): void;
}

// A random signed 32-bit integer.
export function randomItemId(): number {
  const word = new Int32Array(1);
  crypto.getRandomValues(word);
  return word[0]!;
}

export const sortedByIndex = <T extends { index: number }>(items: readonly T[]): T[] =>
  [...items].sort((a, b) => a.index - b.index);

// The sorted list with the item `activeId` moved to the place of `overId`, re-indexed from 0;
// null when either is missing or they are the same.
export function reordered(items: readonly OverlayItem[], activeId: number, overId: number): OverlayItem[] | null {
  const sorted = sortedByIndex(items);
  const from = sorted.findIndex((i) => i.id === activeId);
  const to = sorted.findIndex((i) => i.id === overId);
  if (from < 0 || to < 0 || from === to) return null;
  const [moved] = sorted.splice(from, 1);
  sorted.splice(to, 0, moved!);
  return sorted.map((item, index) => ({ ...item, index }));
}

const sameItem = (a: OverlayItem, b: OverlayItem) =>
  a.id === b.id && a.label === b.label && a.data_source === b.data_source && a.index === b.index;
const sameItems = (a: readonly OverlayItem[], b: readonly OverlayItem[]) =>
  a.length === b.length && a.every((item, i) => sameItem(item, b[i]!));

// The answer's items, reusing the shown record of each item that did not change.
function keepIdentities(next: OverlayItem[], shown: readonly OverlayItem[]): OverlayItem[] {
  const byId = new Map(shown.map((i) => [i.id, i]));
  return next.map((item) => {
    const old = byId.get(item.id);
    return old && sameItem(old, item) ? old : item;
  });
}

export interface ItemQueueState {
  items: OverlayItem[];
  busy: boolean;
}

export class ItemQueue {
  private items: OverlayItem[];
  private confirmed: OverlayItem[];
  private inFlight = 0;
  private tail: Promise<unknown> = Promise.resolve();
  private state: ItemQueueState;
  private readonly observers = new Set<() => void>();

  constructor(
    private readonly backend: ItemBackend,
    initial: readonly OverlayItem[],
    private readonly hooks: ItemQueueHooks,
  ) {
    this.items = sortedByIndex(initial);
    this.confirmed = this.items;
    this.state = { items: this.items, busy: false };
  }

  readonly snapshot = (): ItemQueueState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  // The stored list changed: taken only while nothing is in flight.
  follow(stored: readonly OverlayItem[]): void {
    if (this.inFlight > 0) return;
    const next = sortedByIndex(stored);
    if (sameItems(next, this.confirmed) && this.items === this.confirmed) return;
    this.confirmed = next;
    this.set(next);
  }

  add(source: OverlayDataSource = "Fps"): Promise<Outcome> {
    return this.enqueue("add", (items) =>
      this.backend.add({ id: this.hooks.newId(), label: "", data_source: source, index: items.length }),
    );
  }

  update(id: number, change: Partial<Pick<OverlayItem, "label" | "data_source">>): Promise<Outcome> {
    return this.enqueue("update", (items) => {
      const item = items.find((i) => i.id === id);
      return item ? this.backend.update({ ...item, ...change }) : null;
    });
  }

  remove(id: number): Promise<Outcome> {
    return this.enqueue("remove", (items) => (items.some((i) => i.id === id) ? this.backend.remove(id) : null));
  }

  // The dragged item takes the target's place, shown at once.
  drop(activeId: number, overId: number): Promise<Outcome> {
    const next = reordered(this.items, activeId, overId);
    if (!next) return Promise.resolve("skipped");
    this.set(next);
    return this.enqueue(
      "reorder",
      (items) => this.backend.reorder(items.map((i) => i.id)),
      () => this.set(this.confirmed),
    );
  }

  private enqueue(
    kind: ItemCommandKind,
    build: (items: OverlayItem[]) => Promise<OverlayItem[]> | null,
    restore?: () => void,
  ): Promise<Outcome> {
    this.inFlight++;
    this.publish();
    const run = async (): Promise<Outcome> => {
      try {
        const call = build(this.items);
        if (!call) return "skipped";
        let answer: OverlayItem[];
        try {
          answer = await call;
        } catch (error) {
          restore?.();
          this.hooks.onFailure?.(kind, error);
          return "failed";
        }
        this.confirmed = keepIdentities(sortedByIndex(answer), this.items);
        this.set(this.confirmed);
        this.hooks.onAnswer?.(kind);
        return "done";
      } finally {
        this.inFlight--;
        this.publish();
      }
    };
    const result = this.tail.then(run, run);
    this.tail = result;
    return result;
  }

  private set(items: OverlayItem[]): void {
    this.items = items;
    this.publish();
  }

  private publish(): void {
    const busy = this.inFlight > 0;
    if (this.state.items === this.items && this.state.busy === busy) return;
    this.state = { items: this.items, busy };
    for (const o of this.observers) o();
  }
}
