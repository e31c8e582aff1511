// The update prompt's state machine: when to check, the check's request headers, the offer, the
// download with its progress, and the install that must never follow a closed prompt.
import semver from "semver";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { DownloadEvent } from "../bridge/platform";

export type { DownloadEvent };

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  body: string | null;
  download(onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
}

export interface PromptState {
  offer: UpdateOffer | null;
  progress: number;
  phase: "idle" | "downloading" | "downloaded";
  installing: boolean;
}

export interface PromptEffects {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  checkForUpdate(headers: Record<string, string>): Promise<UpdateOffer | null>;
  language(): Promise<string>;
  relaunch(): Promise<void>;
  newRequestId(): string;
  log(line: string): void;
  offerShown(): void;
}

export const applicationHeader = "vexa_app";

export type CheckOutcome = "offer" | "none" | "failed" | "skipped";

function readable(version: string): string | null {
  return semver.clean(version) ?? semver.coerce(version)?.version ?? null;
}

// A downgrade when the offered version is lower than the running one; unreadable counts as update.
export function isDowngrade(running: string, offered: string): boolean {
  const a = readable(running);
  const b = readable(offered);
  return a !== null && b !== null && semver.lt(b, a);
}

export function randomUuidV4(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6]! & 0x0f) | 0x40;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export class UpdatePrompt {
  readonly store: StoreApi<PromptState> = createStore<PromptState>(() => ({
    offer: null,
    progress: 0,
    phase: "idle",
    installing: false,
  }));
  private epoch = 0;
  private downloadRunning = false;
  private installLock = false;
  private skipInstall = false;
  private lastKey: string | null = null;
  private deferred: number | null = null;

  constructor(private readonly fx: PromptEffects) {}

  get downloading(): boolean {
    return this.downloadRunning;
  }

  // Runs for a raised counter (not 0) once flags and the build's branch are known.
  // What a check came to: an offer shown, no update, a failed check, or no check made (none
  // asked, the same one again, or one deferred behind a running download).
  async check(counter: number, branch: string, languageOverride?: string): Promise<CheckOutcome> {
    if (counter === 0) return "skipped";
    if (this.downloadRunning) {
      this.deferred = counter;
      return "skipped";
    }
    const key = `${counter}\u0000${branch}`;
    if (key === this.lastKey) return "skipped";
    this.lastKey = key;
    let offer: UpdateOffer | null;
    try {
      const token = String(await this.fx.invoke("update_token"));
      const language = languageOverride ?? (await this.fx.language());
      offer = await this.fx.checkForUpdate({
        "x-branch": branch,
        "x-rid": this.fx.newRequestId(),
        "x-update-token": token,
        "x-application": applicationHeader,
        "x-vexa-language": language,
      });
    } catch {
      return "failed";
    }
    if (this.downloadRunning) return "skipped";
    if (!offer) return "none";
    this.epoch++;
    this.skipInstall = false;
    this.installLock = false;
    this.store.setState({ offer, progress: 0, phase: "idle", installing: false });
    this.fx.offerShown();
    return "offer";
  }

  // After a download: a deferred request not older than the current counter is dropped.
  takeDeferred(current: number): boolean {
    const d = this.deferred;
    this.deferred = null;
    return d !== null && d < current;
  }

  close(): void {
    if (this.installLock) return;
    this.epoch++;
    if (this.downloadRunning) this.skipInstall = true;
    this.store.setState({ offer: null, progress: 0, phase: "idle" });
  }

  forceClose(): void {
    if (!this.downloadRunning) this.close();
  }

  async start(): Promise<void> {
    const offer = this.store.getState().offer;
    if (!offer || this.downloadRunning) return;
    const mine = this.epoch;
    this.downloadRunning = true;
    this.store.setState({ phase: "downloading", progress: 0 });
    let total = 0;
    let received = 0;
    let dismissed = false;
    let tookDown = false;
    try {
      await offer.download((e) => {
        if (e.event === "Started") total = e.data.contentLength ?? 0;
        else if (e.event === "Progress") {
          received += e.data.chunkLength;
          if (total > 0 && this.epoch === mine)
            this.store.setState({ progress: Math.min(100, Math.max(0, Math.round((received / total) * 100))) });
        } else if (e.event === "Finished") {
          if (this.epoch !== mine) dismissed = true;
          else this.store.setState({ progress: 100, phase: "downloaded" });
        }
      });
      if (this.epoch === mine && this.store.getState().phase === "downloading")
        this.store.setState({ progress: 100, phase: "downloaded" });
      if (dismissed || this.skipInstall || this.epoch !== mine) return;
      this.installLock = true;
      this.store.setState({ installing: true });
      tookDown = true;
      await this.fx.invoke("pre_update");
      await offer.install();
      await this.fx.relaunch();
    } catch (error) {
      // The install did not happen: the back-end takes back what pre_update took down (the
      // service, the tray icons), so the program does not run on without them.
      if (tookDown) await this.fx.invoke("update_failed").catch(() => undefined);
      if (this.epoch === mine) {
        this.fx.log(`failed to install update: ${error instanceof Error ? error.message : String(error)}`);
        this.installLock = false;
        this.store.setState({ installing: false, phase: "idle" });
      }
    } finally {
      this.downloadRunning = false;
      this.skipInstall = false;
      if (this.epoch !== mine) {
        this.installLock = false;
        this.store.setState({ installing: false });
      }
    }
  }
}
