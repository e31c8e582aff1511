// The capture hotkey of the main window: which recording is active, holding the global hotkey
// only while there is something to do, the press handling and the start and end sounds.
import { errorText } from "../shell/bridge/errors";
import type { Release } from "../shell/bridge/bridge";
import { hotkeyErrorText, hotkeyIds } from "../hotkeys/keybind";
import { logTo, Observed, type RuntimeBridge } from "../live-boost/runtime/bridge";
import { activeIdOf, payloadRecords } from "./recordings";

export const captureHotkeyId = hotkeyIds.capture;
export const pressEvent = `hotkey-${captureHotkeyId}`;
export const outsideCaptureHotkeyText = "useCaptureHotkey must be used within a CaptureHotkeyProvider";

export interface CaptureHotkeyEffects {
  now(): number;
  play(src: string): Promise<void>;
  emitError(text: string): void;
}

export interface CaptureHotkeyState {
  activeRecordingId: string | null;
  activeRecordingStartedAt: number | null;
  hotkeyRegistrationErrorMessage: string | null;
}

export type StartCaptureHandler = () => Promise<unknown>;

// The files of a sound setting, trimmed and in any case: "ding" both ways, "voice" spoken.
export function soundFiles(setting: string): { start: string; end: string } | null {
  switch (setting.trim().toLowerCase()) {
    case "ding":
      return { start: "/ding.mp3", end: "/ding.mp3" };
    case "voice":
      return { start: "/startVoice.mp3", end: "/endVoice.mp3" };
    default:
      return null;
  }
}

export class CaptureHotkeyController extends Observed<CaptureHotkeyState> {
  private keybind: string;
  private sound: string;
  private optimistic: string | null = null;
  private backendId: string | null = null;
  private updates = 0;
  private handler: StartCaptureHandler | null = null;
  private suspensions = 0;
  private handling = false;
  private wanted = false;
  private mounted = false;
  private releases: Promise<Release>[] = [];
  // Registration calls run one after another, so the last one sent is the one in force.
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly bridge: RuntimeBridge,
    private readonly effects: CaptureHotkeyEffects,
    options: { keybind: string; sound: string },
  ) {
    super({ activeRecordingId: null, activeRecordingStartedAt: null, hotkeyRegistrationErrorMessage: null });
    this.keybind = options.keybind;
    this.sound = options.sound;
  }

  mount(): void {
    if (this.mounted) return;
    this.mounted = true;
    this.releases = [
      this.bridge.listen("recording_update", (e) => this.onRecordingUpdate(e.payload)),
      this.bridge.listen(pressEvent, () => void this.press()),
    ];
    for (const r of this.releases)
      r.catch((error: unknown) => logTo(this.bridge, `[useCaptureHotkey] listen failed: ${errorText(error)}`));
    this.evaluate();
  }

  unmount(): void {
    if (!this.mounted) return;
    this.mounted = false;
    for (const r of this.releases)
      r.then(
        (release) => release(),
        () => {},
      );
    this.releases = [];
    this.enqueue(() => this.unregister());
  }

  setOptions(keybind: string, sound: string): void {
    this.sound = sound;
    if (keybind === this.keybind) return;
    this.keybind = keybind;
    this.evaluate();
  }

  readonly setOptimisticActiveRecordingId = (id: string | null): void => {
    this.optimistic = id;
    this.refresh();
  };

  readonly setStartCaptureHandler = (handler: StartCaptureHandler | null): void => {
    this.handler = handler;
    this.refresh();
  };

  readonly suspendHotkey = (): void => {
    this.suspensions++;
    if (this.suspensions === 1) this.enqueue(() => this.unregister());
  };

  readonly resumeHotkey = (): void => {
    if (this.suspensions === 0) return;
    this.suspensions--;
    if (this.suspensions === 0) this.evaluate();
  };

  // Settled once every registration call sent so far has answered (tests, the page's unmount).
  settled(): Promise<void> {
    return this.queue;
  }

  private activeId(): string | null {
    return this.optimistic ?? this.backendId;
  }

  onRecordingUpdate(payload: unknown): void {
    const entries = payloadRecords(payload);
    const next = activeIdOf(entries);
    const previous = this.backendId;
    this.updates++;
    if (this.updates > 1) {
      const files = soundFiles(this.sound);
      if (files && previous === null && next !== null) this.playSound(files.start);
      if (files && previous !== null && next === null) this.playSound(files.end);
    }
    if (this.optimistic !== null) {
      const own = entries.find(([id]) => id === this.optimistic);
      if (this.optimistic === next || !own || own[1].stopped !== null) this.optimistic = null;
    }
    this.backendId = next;
    this.refresh();
  }

  // One press at a time: presses while one is handled are dropped.
  async press(): Promise<void> {
    if (this.handling) return;
    this.handling = true;
    try {
      const active = this.activeId();
      if (active !== null) {
        try {
          await this.bridge.invoke("stop_recording", { id: active });
          this.setOptimisticActiveRecordingId(null);
        } catch (error) {
          logTo(this.bridge, `[useCaptureHotkey] stop_recording failed: ${errorText(error)}`);
        }
      } else if (this.handler) {
        try {
          await this.handler();
        } catch (error) {
          logTo(this.bridge, `[useCaptureHotkey] start_capture_handler failed: ${errorText(error)}`);
        }
      }
    } finally {
      this.handling = false;
    }
  }

  private playSound(src: string): void {
    this.effects.play(src).catch((error: unknown) => console.error("Failed to play audio: ", error));
  }

  // The active id and its start time, then the registration rule when "wanted" changed.
  private refresh(): void {
    const id = this.activeId();
    if (id !== this.state.activeRecordingId)
      this.publish({
        ...this.state,
        activeRecordingId: id,
        activeRecordingStartedAt: id === null ? null : this.effects.now(),
      });
    const wanted = id !== null || this.handler !== null;
    if (wanted !== this.wanted) {
      this.wanted = wanted;
      this.evaluate();
    }
  }

  private evaluate(): void {
    if (!this.mounted) return;
    this.wanted = this.activeId() !== null || this.handler !== null;
    if (this.suspensions > 0 || !this.wanted) this.enqueue(() => this.unregister());
    else {
      const hotkey = this.keybind;
      this.enqueue(() => this.register(hotkey));
    }
  }

  private enqueue(step: () => Promise<void>): void {
    this.queue = this.queue.then(step, step);
  }

  private async unregister(): Promise<void> {
    try {
      await this.bridge.invoke("unregister_hotkey", { id: captureHotkeyId });
    } catch (error) {
      logTo(this.bridge, `[useCaptureHotkey] unregister_hotkey failed: ${errorText(error)}`);
    }
  }

  private async register(hotkey: string): Promise<void> {
    try {
      await this.bridge.invoke("register_hotkey", { id: captureHotkeyId, hotkey });
      if (this.state.hotkeyRegistrationErrorMessage !== null)
        this.publish({ ...this.state, hotkeyRegistrationErrorMessage: null });
    } catch (error) {
      logTo(this.bridge, `[useCaptureHotkey] register_hotkey failed: ${errorText(error)}`);
      const message = hotkeyErrorText(error);
      this.publish({ ...this.state, hotkeyRegistrationErrorMessage: message });
      try {
        this.effects.emitError(message);
      } catch (emitError) {
        logTo(this.bridge, `[useCaptureHotkey] emitting error_event failed: ${errorText(emitError)}`);
      }
    }
  }
}
