// The core director's recommended profiles for a list of game keys, asked again whenever the
// list changes or the core director says its profiles changed. An answer for inputs that have
// changed since is dropped.
import type { Release } from "../../shell/bridge/bridge";
import { errorText } from "../../shell/bridge/errors";
import { subscribeAttempts, subscribeRetryMs } from "../games";
import type { MaskKind } from "../store";
import { isDoc, Observed, type RuntimeBridge } from "./bridge";

export interface MaskOption {
  label: string;
  maskKind: MaskKind;
  mask: string;
  threadCount: number | null;
  isDefault: boolean;
  description: string;
}
export type ProfilesByGameKey = Record<string, { masks: MaskOption[] }>;

export interface RecommendedProfilesState {
  profilesByGameKey: ProfilesByGameKey;
  isLoading: boolean;
  error: string | null;
}

export function requestKey(keys: readonly string[], revision: number): string {
  return keys.length === 0 ? "" : `${[...keys].sort().join("\u0000")}\u0001${revision}`;
}

function maskOf(v: unknown): MaskOption | null {
  if (!isDoc(v) || typeof v.mask !== "string" || (v.maskKind !== "cpu_set" && v.maskKind !== "affinity")) return null;
  return {
    label: typeof v.label === "string" ? v.label : "",
    maskKind: v.maskKind,
    mask: v.mask,
    threadCount: typeof v.threadCount === "number" ? v.threadCount : null,
    isDefault: v.isDefault === true,
    description: typeof v.description === "string" ? v.description : "",
  };
}

// The masks of one `get_recommended_masks` answer; entries that do not read are left out.
export const masksOf = (answer: unknown): MaskOption[] =>
  isDoc(answer) && Array.isArray(answer.masks)
    ? answer.masks.map(maskOf).filter((m): m is MaskOption => m !== null)
    : [];

export function profilesOf(answer: unknown): ProfilesByGameKey {
  const out: ProfilesByGameKey = {};
  const profiles = isDoc(answer) && isDoc(answer.profiles) ? answer.profiles : {};
  for (const [key, profile] of Object.entries(profiles)) {
    const masks =
      isDoc(profile) && Array.isArray(profile.masks)
        ? profile.masks.map(maskOf).filter((m): m is MaskOption => m !== null)
        : [];
    out[key] = { masks };
  }
  return out;
}

const empty: RecommendedProfilesState = { profilesByGameKey: {}, isLoading: false, error: null };

export class RecommendedProfilesSource extends Observed<RecommendedProfilesState> {
  private keys: string[] = [];
  private enabled = false;
  private revision = 0;
  private ready = false;
  private listenError: string | null = null;
  private asked: string | null = null;
  private doneKey: string | null = null;
  private profiles: ProfilesByGameKey = {};
  private requestError: string | null = null;
  private release: Release | null = null;
  // Each listening period's number: one that ended releases its late listener.
  private period = 0;
  private open = false;

  constructor(private readonly bridge: RuntimeBridge) {
    super(empty);
  }

  mount(): void {
    this.open = true;
    if (this.enabled) void this.startListening();
  }

  unmount(): void {
    this.open = false;
    this.stopListening();
  }

  setInputs(keys: readonly string[], enabled: boolean): void {
    const changed = enabled !== this.enabled;
    this.keys = [...keys];
    this.enabled = enabled;
    if (changed && this.open) {
      if (enabled) void this.startListening();
      else this.stopListening();
    }
    this.update();
  }

  private async startListening(): Promise<void> {
    const period = ++this.period;
    this.ready = false;
    this.listenError = null;
    const current = () => this.open && this.enabled && period === this.period;
    for (let attempt = 1; attempt <= subscribeAttempts && current(); attempt++) {
      try {
        const release = await this.bridge.listen("recommended_profiles_changed", () => {
          if (!current()) return;
          this.revision++;
          this.update();
        });
        if (!current()) return void release();
        this.release = release;
        break;
      } catch (error) {
        if (attempt === subscribeAttempts) this.listenError = errorText(error);
        else await this.bridge.wait(subscribeRetryMs);
      }
    }
    if (!current()) return;
    this.ready = true;
    this.update();
  }

  private stopListening(): void {
    this.period++;
    this.ready = false;
    this.asked = this.doneKey = null;
    this.profiles = {};
    this.requestError = null;
    if (this.release) void this.release();
    this.release = null;
  }

  private update(): void {
    const key = requestKey(this.keys, this.revision);
    if (this.open && this.enabled && this.ready && key !== "" && this.asked !== key) {
      this.asked = key;
      const games = [...this.keys];
      this.bridge.invoke("get_recommended_profiles_batch", { games }).then(
        (answer) => this.finish(key, profilesOf(answer), null),
        (error: unknown) => this.finish(key, {}, errorText(error)),
      );
    }
    this.show();
  }

  private finish(key: string, profiles: ProfilesByGameKey, error: string | null): void {
    if (!this.open || key !== requestKey(this.keys, this.revision)) return;
    this.doneKey = key;
    this.profiles = profiles;
    this.requestError = error;
    // An answer's own result is the source's error from now on (none for a success).
    this.listenError = null;
    this.show();
  }

  private show(): void {
    if (!this.enabled) {
      if (this.state !== empty) this.publish(empty);
      return;
    }
    const key = requestKey(this.keys, this.revision);
    const isLoading = this.keys.length > 0 && this.doneKey !== key;
    const error = this.requestError ?? this.listenError;
    const s = this.state;
    if (s.profilesByGameKey === this.profiles && s.isLoading === isLoading && s.error === error) return;
    this.publish({ profilesByGameKey: this.profiles, isLoading, error });
  }
}

export interface RecommendedMasksState {
  masks: readonly MaskOption[];
  isLoading: boolean;
  error: string | null;
}

const noMasks: RecommendedMasksState = { masks: [], isLoading: false, error: null };

// The recommended masks of one game, asked again whenever its key changes (nothing without a
// key); an answer for a key no longer asked for is dropped.
export class RecommendedMasksSource extends Observed<RecommendedMasksState> {
  private key = "";

  constructor(private readonly bridge: RuntimeBridge) {
    super(noMasks);
  }

  setKey(key: string): void {
    if (key === this.key) return;
    this.key = key;
    if (key === "") return this.publish(noMasks);
    this.publish({ masks: [], isLoading: true, error: null });
    this.bridge.invoke("get_recommended_masks", { game: key }).then(
      (answer) => this.finish(key, { masks: masksOf(answer), isLoading: false, error: null }),
      (error: unknown) => this.finish(key, { masks: [], isLoading: false, error: errorText(error) }),
    );
  }

  dispose(): void {
    this.key = "\u0000disposed";
  }

  private finish(key: string, state: RecommendedMasksState): void {
    if (key === this.key) this.publish(state);
  }
}
