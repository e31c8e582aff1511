// The start-with-Windows toggle shared by the software settings, live-boost and VPN settings
// pages: ask the shell for the state, then read it back, so a refused change never shows as done.
import { autostart } from "../bridge/platform";

export const autostartFailureText = "Failed to update autostart setting. Please try again.";

export interface WindowsStartupCallbacks {
  onSuccess(enabled: boolean): void;
  onFailure(message: string): void;
}

export interface Autostart {
  enable(): Promise<void>;
  disable(): Promise<void>;
  isEnabled(): Promise<boolean>;
}

// True when the state read back is the one requested.
export async function toggleWindowsStartup(
  requested: boolean,
  callbacks: WindowsStartupCallbacks,
  shell: Autostart = autostart,
): Promise<boolean> {
  try {
    if (requested) await shell.enable();
    else await shell.disable();
    const enabled = await shell.isEnabled();
    if (enabled !== requested) {
      callbacks.onFailure(autostartFailureText);
      return false;
    }
    callbacks.onSuccess(enabled);
    return true;
  } catch (error) {
    console.error("Failed to update autostart:", error);
    callbacks.onFailure(autostartFailureText);
    return false;
  }
}
