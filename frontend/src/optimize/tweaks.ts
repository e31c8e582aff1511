// The tweak rows of the optimize page, grouped as shown; the Desktop group depends on the
// Windows version and Game Bar's and the power plan's recommended values on the CPU. Each row
// has a title, a description, an info title with its explanatory paragraph, and three choices
// with a sentence each; all come from the catalogue in the active language.
import { textOf } from "../shell/kit/texts";
import type { BooleanTweakKey } from "./config";

export interface TweakOption {
  label: string;
  value: boolean | null;
  explanation: string;
}
export interface TweakRow {
  key: BooleanTweakKey;
  title: string;
  description: string;
  badge?: [string, "success" | "warning" | "neutral"];
  infoTitle: string;
  about: string;
  recommended: boolean;
  options: TweakOption[];
}
export interface TweakGroup {
  name: string;
  rows: TweakRow[];
}

type Tone = "success" | "warning" | "neutral";
// A choice by its catalogue name: "Block" is "optTwBlock", explained by "optTw<row>BlockInfo".
type Choice = ["Block" | "Allow" | "Remove" | "Keep" | "Enable" | "Disable", boolean];

const enableFirst: Choice[] = [
  ["Enable", true],
  ["Disable", false],
];
const disableFirst: Choice[] = [
  ["Disable", false],
  ["Enable", true],
];

// `name` is the row's catalogue stem: "optTw<name>" the title, "…Desc", "…About" and, when the
// info title differs from the title, "…Info".
function row(
  key: BooleanTweakKey,
  name: string,
  recommended: boolean,
  choices: Choice[],
  badge?: [string, Tone],
  infoTitle = false,
): TweakRow {
  return {
    key,
    title: textOf(`optTw${name}`),
    description: textOf(`optTw${name}Desc`),
    badge: badge && [textOf(`optTw${badge[0]}`), badge[1]],
    infoTitle: textOf(infoTitle ? `optTw${name}Info` : `optTw${name}`),
    about: textOf(`optTw${name}About`),
    recommended,
    options: [
      ...choices.map(([label, value]) => ({
        label: textOf(`optTw${label}`),
        value,
        explanation: textOf(`optTw${name}${label}Info`),
      })),
      { label: textOf("optSkip"), value: null, explanation: textOf("optTwSkipInfo") },
    ],
  };
}

const recommended: [string, Tone] = ["Recommended", "success"];

export function tweakGroups(windows11: boolean, caseOne: boolean): TweakGroup[] {
  const groups: TweakGroup[] = [
    {
      name: "optGroupPrivacy",
      rows: [
        row(
          "telemetry_enabled",
          "Telemetry",
          false,
          [
            ["Block", false],
            ["Allow", true],
          ],
          recommended,
        ),
        row(
          "copilot_enabled",
          "Copilot",
          false,
          [
            ["Remove", false],
            ["Keep", true],
          ],
          recommended,
        ),
      ],
    },
    {
      name: "optGroupGaming",
      rows: [
        row("game_mode_dvr_enabled", "GameBar", caseOne, enableFirst, ["MayVary", "warning"]),
        row("hags_enabled", "Hags", true, enableFirst, recommended, true),
        row("vrr_enabled", "Vrr", true, enableFirst, undefined, true),
        row("input_lag_optimizations_enabled", "InputLag", true, enableFirst, recommended),
        row("fullscreen_optimizations_enabled", "Fullscreen", false, enableFirst, ["GameSpecific", "warning"]),
        row("windowed_optimizations_enabled", "Windowed", true, enableFirst, recommended),
      ],
    },
    {
      name: "optGroupDesktop",
      rows: windows11
        ? [row("widgets_enabled", "Widgets", false, enableFirst)]
        : [row("news_and_interests_enabled", "News", false, disableFirst, ["Win10Only", "neutral"])],
    },
    {
      name: "optGroupSystem",
      rows: [
        row("custom_power_plan_enabled", "PowerPlan", !caseOne, disableFirst, recommended),
        row("memory_integrity_enabled", "Hvci", false, disableFirst, ["SecurityVsPerf", "warning"]),
        row("hibernation_enabled", "Hibernation", false, disableFirst),
      ],
    },
  ];
  return groups.filter((g) => g.rows.length > 0);
}
