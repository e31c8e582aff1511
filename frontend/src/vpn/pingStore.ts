// The pings the server rows show, by group id. The list's rows keep their identity across new
// pings; each row's ping cell subscribes to its own group here, so a new list renders again only
// the cells whose ping changed.
import type { ServerEntry } from "../contract/vpn_servers";

export type Ping = number | null;

function pingsOf(list: readonly ServerEntry[]): Map<number, Ping> {
  const pings = new Map<number, Ping>();
  for (const entry of list)
    for (const g of entry.groups) pings.set(g.id, typeof g.rtt_ping === "number" ? g.rtt_ping : null);
  return pings;
}

export class PingStore {
  private list: readonly ServerEntry[];
  private shown: Map<number, Ping>;
  private published: Map<number, Ping>;
  private readonly listeners = new Map<number, Set<() => void>>();

  constructor(list: readonly ServerEntry[] = []) {
    this.list = list;
    this.shown = pingsOf(list);
    this.published = this.shown;
  }

  // Takes the pings of `list` for reading; the cells hear of them on `publish`. Safe to call
  // while rendering: the same list twice changes nothing and nothing is notified.
  show(list: readonly ServerEntry[]): void {
    if (list === this.list) return;
    this.list = list;
    this.shown = pingsOf(list);
  }

  // Shows and publishes the pings of `list` at once when its groups are exactly the ones shown
  // (a refresh of pings alone), so the cells can paint them before the list itself is rendered;
  // returns whether it did. A list that adds or drops a group changes rows and is left to render.
  showPingsOf(list: readonly ServerEntry[]): boolean {
    const next = pingsOf(list);
    if (next.size !== this.shown.size) return false;
    for (const id of next.keys()) if (!this.shown.has(id)) return false;
    this.list = list;
    this.shown = next;
    this.publish();
    return true;
  }

  get(id: number): Ping {
    return this.shown.get(id) ?? null;
  }

  subscribe(id: number, listener: () => void): () => void {
    let set = this.listeners.get(id);
    if (!set) this.listeners.set(id, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0) this.listeners.delete(id);
    };
  }

  // Notifies the cells of every group whose ping differs from the last publish (a group gone
  // counts as no ping); returns those group ids.
  publish(): number[] {
    const before = this.published;
    const now = this.shown;
    if (before === now) return [];
    this.published = now;
    const changed: number[] = [];
    for (const [id, ping] of now) if ((before.get(id) ?? null) !== ping) changed.push(id);
    for (const [id, ping] of before) if (ping !== null && !now.has(id)) changed.push(id);
    for (const id of changed) for (const listener of [...(this.listeners.get(id) ?? [])]) listener();
    return changed;
  }
}
