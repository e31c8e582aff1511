"use client";
// The area providers of the main window's stack, in the neutral state their areas start from;
// each area replaces its own with the real one.
import { optimizerConfigs, optimizerReports } from "../optimize/stores";
import "../optimize/errors";
import { createContext, useContext, type ReactNode } from "react";

function neutralProvider<T>(value: T) {
  const Context = createContext<T>(value);
  const Provider = ({ children }: { children: ReactNode }) => (
    <Context.Provider value={value}>{children}</Context.Provider>
  );
  return [Provider, () => useContext(Context)] as const;
}

// The active-game context is the live boost's; the frame reads its summary.
export {
  ActiveGameProvider as ActiveGamesProvider,
  useActiveGamesSummary as useActiveGames,
} from "../live-boost/runtime/ActiveGameProvider";
// The support chat's provider owns the unread count the sidebar shows beside "Get Help".
export { SupportProvider as SupportUnreadProvider, useSupportUnread } from "../support/SupportProvider";
// The capture hotkey is the frame analyzer's; the main frame mounts it around every page.
export { CaptureHotkeyProvider, useCaptureHotkey } from "../analyze/CaptureHotkeyProvider";
export const [UpdateChannelProvider, useUpdateChannel] = neutralProvider({ switching: false });
// The start-up gate waits for the background too: the background area's applier provides it.
export { useBackground } from "../background/BackgroundApplier";

// Loads the optimizer's report store and saved configurations; the start-up effects call it once
// the main window mounts.
export async function startOptimizerStores(): Promise<void> {
  await Promise.all([optimizerReports.load(), optimizerConfigs.load()]);
}
