// A repeating tick that runs inside an animation frame: the timer wakes at the tick's time and
// the tick itself runs in the next frame's callbacks, so what it renders synchronously is painted
// in that same frame rather than waiting for the frame after the timer. Ticks keep to the first
// tick's cadence; one that falls a whole interval behind (a busy or throttled page) starts the
// cadence again from its own time.

export interface FrameClock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  requestAnimationFrame(callback: () => void): number;
  cancelAnimationFrame(handle: number): void;
}

const browserClock = (): FrameClock => ({
  now: () => performance.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
  requestAnimationFrame: (callback) => window.requestAnimationFrame(callback),
  cancelAnimationFrame: (handle) => window.cancelAnimationFrame(handle),
});

// Calls `tick` every `intervalMs` from a frame callback until the returned stop is called.
export function frameAlignedInterval(
  tick: (elapsedMs: number) => void,
  intervalMs: number,
  clock: FrameClock = browserClock(),
): () => void {
  let last = clock.now();
  let due = last + intervalMs;
  let timer: unknown = null;
  let frame: number | null = null;
  let stopped = false;
  const wait = () => {
    timer = clock.setTimeout(
      () => {
        timer = null;
        frame = clock.requestAnimationFrame(run);
      },
      Math.max(0, due - clock.now()),
    );
  };
  const run = () => {
    frame = null;
    if (stopped) return;
    const now = clock.now();
    due = now - due >= intervalMs ? now + intervalMs : due + intervalMs;
    const elapsed = now - last;
    last = now;
    tick(elapsed);
    if (!stopped) wait();
  };
  wait();
  return () => {
    stopped = true;
    if (timer !== null) clock.clearTimeout(timer);
    if (frame !== null) clock.cancelAnimationFrame(frame);
  };
}

// Calls `callback` once, after the next frame is painted: a message posted from that frame's
// callback is delivered when the frame is done. A page that gets no frames (a hidden window) has
// it called after `fallbackMs` instead.
export function afterNextPaint(callback: () => void, fallbackMs = 100): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    window.clearTimeout(fallback);
    callback();
  };
  const fallback = window.setTimeout(run, fallbackMs);
  window.requestAnimationFrame(() => {
    // The program's window gives the page a `setImmediate` that stays in the page (a
    // MessageChannel's messages cross WebKit's network process); a browser without one posts.
    const immediate = (window as { setImmediate?: (run: () => void) => unknown }).setImmediate;
    if (typeof immediate === "function") {
      immediate(run);
      return;
    }
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      run();
    };
    channel.port2.postMessage(null);
  });
}
