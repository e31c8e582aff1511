// Test helpers of the pages' stores: a hand-driven clock, a flush of pending work, a deferred.

// A hand-driven clock: timers run only when the test moves time on.
export class Clock {
  at = 0;
  private timers: { id: number; due: number; run: () => void }[] = [];
  private next = 1;
  set = (run: () => void, ms: number) => {
    const id = this.next++;
    this.timers.push({ id, due: this.at + ms, run });
    return id;
  };
  clear = (id: unknown) => {
    this.timers = this.timers.filter((t) => t.id !== id);
  };
  async advance(ms: number) {
    const end = this.at + ms;
    for (;;) {
      const due = this.timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due)[0];
      if (!due) break;
      this.timers = this.timers.filter((t) => t !== due);
      this.at = due.due;
      due.run();
      await flush();
    }
    this.at = end;
  }
}

export const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}
