// The tray-option rule shared by the software settings and live-boost pages: what a tray switch
// writes and which main tray action follows. Pure; callers write every key first, then act.
import type { OptionsRecord } from "../../contract/options";

export type TrayControl = "trayIcon" | "minimizeToTray" | "startMinimized";
export type TrayAction = "start" | "stop" | null;
export type TrayOptions = Pick<OptionsRecord, TrayControl>;

export interface TrayRuleResult {
  writes: Partial<Record<TrayControl, boolean>>;
  action: TrayAction;
}

export function trayRule(options: TrayOptions, control: TrayControl, value: boolean): TrayRuleResult {
  switch (control) {
    case "trayIcon":
      return {
        writes: !value && options.startMinimized ? { trayIcon: value, startMinimized: false } : { trayIcon: value },
        action: value ? "start" : "stop",
      };
    case "minimizeToTray":
    case "startMinimized":
      if (value && !options.trayIcon) return { writes: { [control]: value, trayIcon: true }, action: "start" };
      return { writes: { [control]: value }, action: null };
  }
}
