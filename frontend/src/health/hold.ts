// The 3 s hold of shown health states: a new status is shown only once it has lasted 3 s; a
// change back within them cancels the switch. A change of the bypass key (the component's
// dismissals) is shown at once, and so is a value whose status is the one shown.
export const healthHoldMs = 3000;

interface Entry<T> {
  shown: T;
  shownStatus: string;
  bypass: string;
  pending: { status: string; since: number } | null;
}

export class StatusHold<T> {
  private readonly entries = new Map<string, Entry<T>>();

  constructor(private readonly holdMs = healthHoldMs) {}

  // What to show for `key` at `now`.
  update(key: string, value: T, status: string, bypass: string, now: number): T {
    const entry = this.entries.get(key);
    if (!entry || entry.bypass !== bypass || entry.shownStatus === status) {
      this.entries.set(key, { shown: value, shownStatus: status, bypass, pending: null });
      return value;
    }
    if (entry.pending?.status !== status) entry.pending = { status, since: now };
    if (now - entry.pending.since >= this.holdMs) {
      this.entries.set(key, { shown: value, shownStatus: status, bypass, pending: null });
      return value;
    }
    return entry.shown;
  }

  // When the earliest pending switch is due (null when none is pending).
  nextDue(): number | null {
    let due: number | null = null;
    for (const e of this.entries.values())
      if (e.pending && (due === null || e.pending.since + this.holdMs < due)) due = e.pending.since + this.holdMs;
    return due;
  }

  clear(): void {
    this.entries.clear();
  }
}
