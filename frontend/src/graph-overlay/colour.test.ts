import { describe, expect, it } from "vitest";
import { colourRecord, hslToHex, parseHsla, pickedRecord, presets, readColour, white } from "./colour";
import { defaultSettings } from "./store";

describe("HSL to hex", () => {
  it.each([
    [0, 0, 100, "#ffffff"],
    [0, 0, 0, "#000000"],
    [330, 70, 50, "#d92680"],
    [20, 100, 50, "#ff5500"],
    [208, 78, 50, "#1c86e3"],
    [120, 100, 25, "#008000"],
    [360, 100, 50, "#ff0000"],
  ])("%i/%i/%i is %s", (h, s, l, hex) => expect(hslToHex(h, s, l)).toBe(hex));

  it("writes the css texts with percentages and alpha as a fraction", () => {
    expect(colourRecord(208, 78, 50, 50)).toEqual({
      hue: 208,
      saturation: 78,
      lightness: 50,
      alpha: 50,
      layer: "outer",
      hex: "#1c86e3",
      hsl: "hsl(208, 78%, 50%)",
      hsla: "hsla(208, 78%, 50%, 0.5)",
    });
  });
});

describe("presets", () => {
  it("Default equals a fresh store's colours", () => {
    const d = defaultSettings();
    expect(presets.default()).toEqual({
      GridAppearance: d.GridAppearance,
      GraphAppearance: d.GraphAppearance,
      globalGraphColors: d.globalGraphColors,
    });
    expect(d.GraphAppearance.color.hex).toBe("#1e87e3");
    expect(d.globalGraphColors.label.hex).toBe("#d92680");
  });

  it("Stealth draws lines; Arctic a dashed grid at 0.08", () => {
    expect(presets.stealth().GraphAppearance.style).toBe("line");
    expect(presets.arctic().GridAppearance).toMatchObject({
      style: "dashed",
      opacity: 0.08,
      color: { hue: 210, saturation: 30, lightness: 60 },
    });
    expect(presets.neon().GraphAppearance.color).toMatchObject({ alpha: 40, hex: hslToHex(145, 100, 45) });
  });
});

describe("stored and picked colours", () => {
  it("rebuilds texts from the channels and keeps a valid hex", () => {
    expect(readColour({ hue: 20, saturation: 100, lightness: 50 }, white())).toMatchObject({
      hex: "#ff5500",
      alpha: 100,
      layer: "outer",
    });
    expect(readColour({ hue: 208, saturation: 78, lightness: 50, alpha: 50, hex: "#1e87e3" }, white()).hex).toBe(
      "#1e87e3",
    );
    expect(readColour({ hue: "red" }, white())).toEqual(white());
    expect(readColour(null, white())).toEqual(white());
  });

  it("takes the picker's channels, keeping the old lightness and layer when it gives none", () => {
    const old = { ...colourRecord(0, 0, 40), layer: "inner" };
    expect(pickedRecord({ h: 20.4, s: 99.6, a: 0.45 }, old)).toEqual(colourRecord(20, 100, 40, 45, "inner"));
  });
});

describe("picker texts", () => {
  it.each([
    ["hsla(208, 78%, 50%, 0.5)", { h: 208, s: 78, l: 50, a: 0.5 }],
    ["hsl(20, 100%, 50%)", { h: 20, s: 100, l: 50, a: 1 }],
    ["hsla(208, 78%, 50%", null],
    ["hsla(400, 78%, 50%, 0.5)", null],
    ["#ff0000", null],
  ])("%s", (text, picked) => expect(parseHsla(text)).toEqual(picked));
});
