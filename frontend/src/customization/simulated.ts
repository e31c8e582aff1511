// The font and background-image commands of the simulated back-end (outside the shell). A "copy"
// keeps the chosen path (a page can load it from the export) and remembers it under
// `storagePrefix` + "fonts" or "background-images";
// a test scripts other answers and failures with the back-end's "answer:" and "fail:" entries.
import { displayName } from "./rules";
import { registerSimulatedCommands, storagePrefix } from "../shell/simulated/backend";

const savedKey = `${storagePrefix}fonts`;
const savedImagesKey = `${storagePrefix}background-images`;
const saved = (key = savedKey): string[] => {
  try {
    const list = JSON.parse(localStorage.getItem(key) ?? "[]") as unknown;
    return Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : [];
  } catch {
    return [];
  }
};

export function registerCustomizationCommands(): void {
  registerSimulatedCommands({
    copy_custom_font: (args) => {
      const answer = localStorage.getItem(`${storagePrefix}answer:copy_custom_font`);
      if (answer !== null) return JSON.parse(answer) as unknown;
      if (typeof args.path !== "string" || !/\.(ttf|otf|woff2)$/i.test(args.path)) throw new Error("unsupported_font");
      localStorage.setItem(savedKey, JSON.stringify([...saved().filter((p) => p !== args.path), args.path]));
      return { path: args.path, name: displayName(args.path), weightMin: 400, weightMax: 400, italic: false };
    },
    copy_background_image: (args) => {
      const answer = localStorage.getItem(`${storagePrefix}answer:copy_background_image`);
      if (answer !== null) return JSON.parse(answer) as unknown;
      if (typeof args.path !== "string" || !/\.(jpe?g|png|webp|bmp|gif)$/i.test(args.path))
        throw new Error("unsupported_image");
      localStorage.setItem(
        savedImagesKey,
        JSON.stringify([...saved(savedImagesKey).filter((p) => p !== args.path), args.path]),
      );
      return args.path;
    },
    remove_background_image: (args) => {
      const list = saved(savedImagesKey);
      if (typeof args.path !== "string" || !list.includes(args.path)) throw new Error("not_a_saved_file");
      localStorage.setItem(savedImagesKey, JSON.stringify(list.filter((p) => p !== args.path)));
      return null;
    },
    remove_custom_font: (args) => {
      const list = saved();
      if (typeof args.path !== "string" || !list.includes(args.path)) throw new Error("not_a_saved_file");
      localStorage.setItem(savedKey, JSON.stringify(list.filter((p) => p !== args.path)));
      return null;
    },
  });
}
