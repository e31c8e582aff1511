// The main window's reveal: it is created hidden; once the page has drawn its first frame it
// asks the back-end to show it, with the generation of this window instance.
import { errorDetail } from "../bridge/errors";

export const revealFallbackMs = 150;

// Two animation frames or 150 ms, whichever comes first (a hidden window may draw no frame).
export function afterFirstFrame(
  requestFrame: (cb: () => void) => unknown = (cb) => requestAnimationFrame(cb),
  setTimer: (cb: () => void, ms: number) => unknown = setTimeout,
): Promise<void> {
  return new Promise((resolve) => {
    setTimer(resolve, revealFallbackMs);
    requestFrame(() => requestFrame(resolve));
  });
}

export interface RevealDeps {
  label: string;
  generation: number;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  afterFirstFrame(): Promise<void>;
  log(line: string): void;
}

// Only `main` is revealed; a false answer of `prepare_main_window` leaves the window hidden.
export async function revealMainWindow(deps: RevealDeps): Promise<void> {
  if (deps.label !== "main") return;
  const args = { generation: deps.generation };
  try {
    if ((await deps.invoke("prepare_main_window", args)) !== true) return;
    await deps.afterFirstFrame();
    await deps.invoke("reveal_main_window", args);
  } catch (error) {
    deps.log(`failed to show window: ${errorDetail(error)}`);
  }
}
