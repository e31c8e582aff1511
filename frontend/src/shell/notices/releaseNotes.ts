// The release notes built into this front-end, newest first, and the "release_notes" store.
import { createStore } from "zustand/vanilla";
import { registerPersistedStore, type PersistedStoreHandle } from "../stores/persisted";

// `title` and `items` are catalogue names: the dialog shows them in the active language.
export interface ReleaseNote {
  version: string;
  title: string;
  publishedAt: string | null;
  items: string[];
}

export const releaseNotes: ReleaseNote[] = [
  {
    version: "1.2.3",
    title: "releaseNotes123Title",
    publishedAt: "2026-12-15T00:00:00Z",
    items: ["releaseNotes123Item1", "releaseNotes123Item2", "releaseNotes123Item3"],
  },
  {
    version: "1.2.2",
    title: "releaseNotes122Title",
    publishedAt: "2026-11-24T00:00:00Z",
    items: ["releaseNotes122Item1", "releaseNotes122Item2"],
  },
  {
    version: "1.2.1",
    title: "releaseNotes121Title",
    publishedAt: "2026-11-03T00:00:00Z",
    items: ["releaseNotes121Item1", "releaseNotes121Item2"],
  },
  {
    version: "1.2.0",
    title: "releaseNotes120Title",
    publishedAt: "2026-10-13T00:00:00Z",
    items: ["releaseNotes120Item1", "releaseNotes120Item2"],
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
