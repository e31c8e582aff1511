// The main window shows one of its notice dialogs at a time: the update prompt and the release
// notes share one slot. The first to ask holds it until it closes; the other waits and shows
// then (an update offer that arrives while "What's new" is open comes after it is closed).
import { createStore, type StoreApi } from "zustand/vanilla";

export type NoticeKind = "update" | "releaseNotes";

export interface NoticeSlot {
  holder: NoticeKind | null;
  waiting: NoticeKind[];
}

export function createNoticeSlot(): StoreApi<NoticeSlot> {
  return createStore<NoticeSlot>(() => ({ holder: null, waiting: [] }));
}

// `kind` wants to show (true) or has nothing to show any more (false). Returns whether it shows.
export function want(slot: StoreApi<NoticeSlot>, kind: NoticeKind, wanted: boolean): boolean {
  const { holder, waiting } = slot.getState();
  if (wanted) {
    if (holder === null || holder === kind) {
      slot.setState({ holder: kind, waiting: waiting.filter((k) => k !== kind) });
      return true;
    }
    if (!waiting.includes(kind)) slot.setState({ waiting: [...waiting, kind] });
    return false;
  }
  const rest = waiting.filter((k) => k !== kind);
  if (holder === kind) {
    const [next = null, ...later] = rest;
    slot.setState({ holder: next, waiting: later });
  } else if (rest.length !== waiting.length) {
    slot.setState({ waiting: rest });
  }
  return false;
}

export const noticeSlot = createNoticeSlot();
