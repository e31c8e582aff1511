import { describe, expect, it } from "vitest";
import { addImage, chooseBuiltIn, removeImage, type ImageFlowDeps } from "./imageFlows";
import type { OwnImage } from "../background/preferences";

// Options and list in memory; every effect recorded in order.
function fixture(opts: {
  path?: string | null;
  images?: OwnImage[];
  picked?: string | null;
  answers?: Record<string, () => unknown>;
}) {
  const state = { path: opts.path ?? null, images: [...(opts.images ?? [])], on: false, animated: true };
  const effects: string[] = [];
  const deps: ImageFlowDeps = {
    pickFile: async () => (opts.picked === undefined ? "C:\\Users\\me\\my_holiday-pic.png" : opts.picked),
    invoke: async (command, args) => {
      effects.push(`${command} ${String(args.path)}`);
      const answer = opts.answers?.[command];
      return answer ? answer() : `C:\\data\\images\\${String(args.path).split("\\").pop()}`;
    },
    current: () => ({ path: state.path, images: state.images }),
    writePicture: (p) => void (state.path = p),
    writeImageOn: (on) => void (state.on = on),
    writeAnimation: (on) => void (state.animated = on),
    addCustomImage: (image) => void (state.images = [image, ...state.images.filter((i) => i.path !== image.path)]),
    removeCustomImage: (p) => void (state.images = state.images.filter((i) => i.path !== p)),
    toast: (t) => effects.push(`toast ${t}`),
    log: (m) => effects.push(`log ${m}`),
  };
  return { state, effects, deps };
}

// The bridge rejects with the back-end's error text.
const fail = (code: string) => () => Promise.reject(code);

describe("adding an own image", () => {
  it("keeps the stray picture, names the new one after the chosen file and selects it", async () => {
    const f = fixture({ path: "D:\\old\\legacy.jpg" });
    expect(await addImage(f.deps)).toBe("added");
    expect(f.state.images).toEqual([
      { path: "C:\\data\\images\\my_holiday-pic.png", name: "My Holiday Pic" },
      { path: "D:\\old\\legacy.jpg", name: null },
    ]);
    expect(f.state).toMatchObject({ path: "C:\\data\\images\\my_holiday-pic.png", on: true, animated: false });
  });
  it.each([
    ["file_too_large", "customImageTooLarge"],
    ["unsupported_image", "customImageUnsupported"],
    ["disk full", "customImageAddFailed"],
  ])("a %s failure logs and toasts %s and changes nothing", async (code, text) => {
    const f = fixture({ answers: { copy_background_image: fail(code) } });
    expect(await addImage(f.deps)).toBe("failed");
    expect(f.effects.slice(1)).toEqual([`log Failed to set background image: ${code}`, `toast ${text}`]);
    expect(f.state).toMatchObject({ path: null, images: [], on: false });
  });
  it("ends without a copy when nothing is chosen", async () => {
    const f = fixture({ picked: null });
    expect(await addImage(f.deps)).toBe("cancelled");
    expect(f.effects).toEqual([]);
  });
});

describe("choosing a built-in picture", () => {
  it("keeps the stray picture first", () => {
    const f = fixture({ path: "D:\\legacy.jpg" });
    chooseBuiltIn(f.deps, "/premium-backgrounds/golden-coast.webp");
    expect(f.state.images).toEqual([{ path: "D:\\legacy.jpg", name: null }]);
    expect(f.state.path).toBe("/premium-backgrounds/golden-coast.webp");
  });
});

describe("removing an own image", () => {
  const images = [
    { path: "C:\\a.png", name: "A" },
    { path: "C:\\b.png", name: "B" },
  ];
  it("clears the picture when it was current and moves the focus first", async () => {
    const f = fixture({ path: "C:\\a.png", images });
    let listedAtFocus = 0;
    expect(await removeImage(f.deps, "C:\\a.png", () => (listedAtFocus = f.state.images.length))).toBe(true);
    expect(listedAtFocus).toBe(2);
    expect(f.state).toMatchObject({ path: null, images: [images[1]] });
  });
  it("still drops a path the back-end does not know", async () => {
    const f = fixture({ path: "C:\\b.png", images, answers: { remove_background_image: fail("not_a_saved_file") } });
    expect(await removeImage(f.deps, "C:\\a.png", () => {})).toBe(true);
    expect(f.state).toMatchObject({ path: "C:\\b.png", images: [images[1]] });
  });
  it("keeps the entry on any other failure", async () => {
    const f = fixture({ images, answers: { remove_background_image: fail("access denied") } });
    expect(await removeImage(f.deps, "C:\\a.png", () => {})).toBe(false);
    expect(f.state.images).toEqual(images);
    expect(f.effects.slice(1)).toEqual([
      "log Failed to remove background image: access denied",
      "toast customImageRemoveFailed",
    ]);
  });
});
