"use client";
// The profile picture shared by the sidebar, the account page and the support chat. The uploaded
// picture is asked of the back-end once per account for the life of the window: callers for the
// same account share the request in flight, and a changed refresh counter drops the cached one.
// Without an uploaded picture (or when the back-end has none) the source is the identity
// provider's picture.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../shell/bridge/bridge";
import { signedInProfile } from "./profile";

export interface PictureResult {
  // A data address, or null for none.
  source: string | null;
  error: unknown;
}

// The image type by the bytes' signature: the back-end keeps the chosen file as it is.
function imageType(base64: string): string {
  let head = "";
  try {
    head = atob(base64.slice(0, 12));
  } catch {
    return "image/png";
  }
  return head.startsWith("\xff\xd8\xff") ? "image/jpeg" : "image/png";
}

// `load_profile_icon`'s answer as a data address; none for an empty answer or null.
export function pictureAddress(answer: unknown): string | null {
  if (typeof answer !== "string" || answer === "") return null;
  return `data:${imageType(answer)};base64,${answer}`;
}

type Load = () => Promise<unknown>;

export class ProfileIconCache {
  private readonly entries = new Map<string, { source: string; fetchedAt: number }>();
  private readonly inFlight = new Map<string, Promise<PictureResult>>();

  constructor(
    private readonly load: Load = () => invoke("load_profile_icon"),
    private readonly now: () => number = Date.now,
  ) {}

  cached(key: string): string | null {
    return this.entries.get(key)?.source ?? null;
  }

  drop(key: string): void {
    this.entries.delete(key);
  }

  // The picture of `key`: the cached one, else the request in flight, else a new request.
  get(key: string): Promise<PictureResult> {
    const hit = this.cached(key);
    if (hit !== null) return Promise.resolve({ source: hit, error: null });
    let request = this.inFlight.get(key);
    if (!request) {
      request = this.load().then(
        (answer) => {
          const source = pictureAddress(answer);
          if (source !== null) this.entries.set(key, { source, fetchedAt: this.now() });
          return { source, error: null };
        },
        (error: unknown) => ({ source: null, error }),
      );
      const settled = request.finally(() => this.inFlight.delete(key));
      this.inFlight.set(key, settled);
      request = settled;
    }
    return request;
  }
}

let windowCache: ProfileIconCache | null = null;
const cacheOfWindow = () => (windowCache ??= new ProfileIconCache());

export interface ProfilePicture {
  source: string | null;
  loading: boolean;
  error: unknown;
}

export function useProfileIcon(authState: unknown, hasCustomIcon: boolean, refresh: number): ProfilePicture {
  const profile = signedInProfile(authState);
  const key = profile?.sub ?? "default";
  const fallback = profile?.picture ?? null;
  const seen = useRef(refresh);
  // The answer for `key`, once there is one.
  const [answer, setAnswer] = useState<{ key: string; refresh: number; result: PictureResult } | null>(null);
  useEffect(() => {
    const cache = cacheOfWindow();
    if (seen.current !== refresh) {
      seen.current = refresh;
      cache.drop(key);
    }
    if (!hasCustomIcon) return;
    let live = true;
    void cache.get(key).then((result) => {
      if (live) setAnswer({ key, refresh, result });
    });
    return () => {
      live = false;
    };
  }, [key, hasCustomIcon, refresh]);
  if (!hasCustomIcon) return { source: fallback, loading: false, error: null };
  const current = answer !== null && answer.key === key && answer.refresh === refresh ? answer.result : null;
  if (current === null)
    return {
      source: cacheOfWindow().cached(key) ?? fallback,
      loading: cacheOfWindow().cached(key) === null,
      error: null,
    };
  return { source: current.source ?? fallback, loading: false, error: current.error };
}
