// The tweak rows of the optimize page, grouped as shown; the Desktop group depends on the
// Windows version and Game Bar's and the power plan's recommended values on the CPU.
import type { BooleanTweakKey } from "./config";

export interface TweakOption {
  label: string;
  value: boolean | null;
}
export interface TweakRow {
  key: BooleanTweakKey;
  title: string;
  description: string;
  badge?: [string, "success" | "warning" | "neutral"];
  recommended: boolean;
  options: TweakOption[];
}
export interface TweakGroup {
  name: string;
  rows: TweakRow[];
}

const skip: TweakOption = { label: "Skip", value: null };
const enableFirst = [{ label: "Enable", value: true }, { label: "Disable", value: false }, skip];
const disableFirst = [{ label: "Disable", value: false }, { label: "Enable", value: true }, skip];
const recommended = ["Recommended", "success"] as [string, "success"];

export function tweakGroups(windows11: boolean, caseOne: boolean): TweakGroup[] {
  const groups: TweakGroup[] = [
    {
      name: "optGroupPrivacy",
      rows: [
        { key: "telemetry_enabled", title: "Microsoft Telemetry", description: "Controls diagnostic data sent to Microsoft", badge: recommended, recommended: false, options: [{ label: "Block", value: false }, { label: "Allow", value: true }, skip] },
        { key: "copilot_enabled", title: "Windows Copilot", description: "Microsoft's AI assistant in the taskbar", badge: recommended, recommended: false, options: [{ label: "Remove", value: false }, { label: "Keep", value: true }, skip] },
      ],
    },
    {
      name: "optGroupGaming",
      rows: [
        { key: "game_mode_dvr_enabled", title: "Game Bar & DVR", description: "Xbox overlay for screenshots, clips, and FPS counter", badge: ["May vary", "warning"], recommended: caseOne, options: enableFirst },
        { key: "hags_enabled", title: "Hardware GPU Scheduling", description: "Lets your Video Card handle task scheduling directly", badge: recommended, recommended: true, options: enableFirst },
        { key: "vrr_enabled", title: "Variable Refresh Rate", description: "Syncs game frame rate with your monitor's refresh", recommended: true, options: enableFirst },
        { key: "input_lag_optimizations_enabled", title: "Input Lag Optimizations", description: "System scheduling tweaks for faster input response", badge: recommended, recommended: true, options: enableFirst },
        { key: "fullscreen_optimizations_enabled", title: "Fullscreen Optimizations", description: "Windows fullscreen rendering optimizations", badge: ["Game-specific", "warning"], recommended: false, options: enableFirst },
        { key: "windowed_optimizations_enabled", title: "Windowed Optimizations", description: "Video Card optimizations for windowed/borderless games", badge: recommended, recommended: true, options: enableFirst },
      ],
    },
    {
      name: "optGroupDesktop",
      rows: windows11
        ? [{ key: "widgets_enabled", title: "Windows Widgets", description: "News and widgets panel in the taskbar", recommended: false, options: enableFirst }]
        : [{ key: "news_and_interests_enabled", title: "News and Interests", description: "News/Weather taskbar widget", badge: ["Win10 only", "neutral"], recommended: false, options: disableFirst }],
    },
    {
      name: "optGroupSystem",
      rows: [
        { key: "custom_power_plan_enabled", title: "Ultimate Power Plan", description: "Maximum performance power settings (desktops only)", badge: recommended, recommended: !caseOne, options: disableFirst },
        { key: "memory_integrity_enabled", title: "Memory Integrity (HVCI)", description: "Core isolation virtualization-based security", badge: ["Security vs Perf", "warning"], recommended: false, options: disableFirst },
        { key: "hibernation_enabled", title: "Hibernation", description: "Free up disk space (approx. equal to system RAM)", recommended: false, options: disableFirst },
      ],
    },
  ];
  return groups.filter((g) => g.rows.length > 0);
}
