// The release notes built into this front-end, newest first, and the "release_notes" store.
import { createStore } from "zustand/vanilla";
import { registerPersistedStore, type PersistedStoreHandle } from "../stores/persisted";

export interface ReleaseNote {
  version: string;
  title: string;
  publishedAt: string | null;
  items: string[];
}

export const releaseNotes: ReleaseNote[] = [
  {
    version: "1.2.3",
    title: "A steadier frame",
    publishedAt: "2026-12-15T00:00:00Z",
    items: [
      "Breadcrumbs and a refreshed sidebar make every page easier to find.",
      "Banners now suggest a restart after long uptimes and long game sessions.",
      "Update channels are checked again when you refresh them in Settings.",
    ],
  },
  {
    version: "1.2.2",
    title: "Fixes and polish",
    publishedAt: "2026-11-24T00:00:00Z",
    items: ["Error messages no longer repeat when the same problem is reported twice.", "Smaller start-up footprint."],
  },
  {
    version: "1.2.1",
    title: "Reliability",
    publishedAt: "2026-11-03T00:00:00Z",
    items: ["The background service reconnects faster after a restart.", "Translations were brought up to date."],
  },
  {
    version: "1.2.0",
    title: "Health Center",
    publishedAt: "2026-10-13T00:00:00Z",
    items: [
      "The Health Center gathers disk usage, reliability and optimizer history in one place.",
      "New Personalize page.",
    ],
  },
];

export interface ReleaseNotesState {
  lastSeenVersion: string | null;
}

export const releaseNotesStore = createStore<ReleaseNotesState>(() => ({ lastSeenVersion: null }));

// Whether this is the program's first start: no version was stored when the store was loaded in
// this window (null until then). It stays as it was for the life of the window, also after the
// release notes store the running version.
export const firstStartStore = createStore<{ firstStart: boolean | null }>(() => ({ firstStart: null }));

let handle: PersistedStoreHandle | null = null;
let loaded: Promise<void> | null = null;
// Started once per window.
export function startReleaseNotesStore(): Promise<void> {
  handle ??= registerPersistedStore("release_notes", releaseNotesStore, {
    autoStart: false,
    saveOnChange: true,
    filterKeys: ["lastSeenVersion"],
    filterKeysStrategy: "pick",
    beforeApply: (doc) => ({
      lastSeenVersion:
        typeof doc.lastSeenVersion === "string" && doc.lastSeenVersion !== "" ? doc.lastSeenVersion : null,
    }),
  });
  loaded ??= handle.start().then(() => {
    if (firstStartStore.getState().firstStart === null)
      firstStartStore.setState({ firstStart: releaseNotesStore.getState().lastSeenVersion === null });
  });
  return loaded;
}
