// Update-channel access: which update channels this user may choose. The list is built from the
// public feature flags for every user (the auth state carries no flags), fetched once the auth
// state has loaded and again on refresh, plus the build's own branch.
import { createStore, type StoreApi } from "zustand/vanilla";

export const stableChannel = "stable";
export const channelFlagPrefix = "desktop-branch-";

export function authorizedBranches(flags: readonly string[], buildBranch: string | null): string[] {
  const list = [stableChannel, "nightly", ...flags.filter((f) => f.startsWith(channelFlagPrefix))];
  const unique = [...new Set(list)];
  if (buildBranch && !unique.includes(buildBranch)) unique.push(buildBranch);
  return unique;
}

export function channelDisplayName(id: string): string {
  const rest = id.startsWith(channelFlagPrefix) ? id.slice(channelFlagPrefix.length) : id;
  return rest
    .split("-")
    .filter((p) => p !== "")
    .map((p) => p[0]!.toUpperCase() + p.slice(1))
    .join(" ");
}

// The channel the update check asks for: the chosen one when authorised, else "stable".
export function effectiveBranch(selected: string, flagsLoaded: boolean, authorized: readonly string[]): string {
  return flagsLoaded && authorized.includes(selected) ? selected : stableChannel;
}

export interface ChannelAccessState {
  publicFlags: string[];
  publicLoaded: boolean;
  currentBranch: string | null;
  buildBranchResolved: boolean;
}

export type Call = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

const isFlagList = (v: unknown): v is string[] => Array.isArray(v) && v.every((f) => typeof f === "string");

export class ChannelAccess {
  readonly store: StoreApi<ChannelAccessState> = createStore<ChannelAccessState>(() => ({
    publicFlags: [],
    publicLoaded: false,
    currentBranch: null,
    buildBranchResolved: false,
  }));
  private firstFetch: Promise<void> | null = null;

  constructor(private readonly call: Call) {}

  private async fetchFlags(): Promise<string[]> {
    const answer = await this.call("get_public_feature_flags");
    if (!isFlagList(answer)) throw new Error("get_public_feature_flags answered no list of flags");
    return answer;
  }

  // Once the auth state has loaded: a failure counts as an empty list, loaded all the same.
  loadPublicFlags(): Promise<void> {
    this.firstFetch ??= this.fetchFlags().then(
      (flags) => this.store.setState({ publicFlags: flags, publicLoaded: true }),
      () => this.store.setState({ publicFlags: [], publicLoaded: true }),
    );
    return this.firstFetch;
  }

  // Rejects when the fetch fails, keeping the last list, so the settings page can say so.
  async refreshBranches(): Promise<void> {
    const flags = await this.fetchFlags();
    this.store.setState({ publicFlags: flags, publicLoaded: true });
  }

  async resolveBuildBranch(): Promise<void> {
    try {
      const info = (await this.call("get_build_info")) as { branch?: unknown } | null;
      this.store.setState({
        currentBranch: typeof info?.branch === "string" ? info.branch : null,
        buildBranchResolved: true,
      });
    } catch (error) {
      console.error("Failed to load build info:", error);
      this.store.setState({ buildBranchResolved: true });
    }
  }
}

// Whether the stored choice must go back to "stable": once the flags and the build's branch are
// both known, a choice that is neither "stable" nor authorised is no longer offered.
export function mustResetSelection(
  selected: string,
  flagsLoaded: boolean,
  buildBranchResolved: boolean,
  authorized: readonly string[],
): boolean {
  return flagsLoaded && buildBranchResolved && selected !== stableChannel && !authorized.includes(selected);
}
