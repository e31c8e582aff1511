// Choosing, adding and removing the pictures behind the pages: the open dialog, the back-end's
// copy and delete of own images, and the option writes that make a picture current.
import { errorDetail, errorText } from "../shell/bridge/errors";
import { displayName } from "./rules";
import type { OwnImage } from "../background/preferences";
import { strayPicture } from "../background/rules";

export type ImageText =
  "customImageTooLarge" | "customImageUnsupported" | "customImageAddFailed" | "customImageRemoveFailed";

export interface ImageFlowDeps {
  pickFile(): Promise<string | null>;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // The option values now and their writes.
  current(): { path: string | null; images: readonly OwnImage[] };
  writePicture(path: string | null): void;
  writeImageOn(on: boolean): void;
  writeAnimation(on: boolean): void;
  addCustomImage(image: OwnImage): void;
  removeCustomImage(path: string): void;
  toast(text: ImageText): void;
  log(message: string): void;
}

const copyFailureTexts: Record<string, ImageText> = {
  file_too_large: "customImageTooLarge",
  unsupported_image: "customImageUnsupported",
};

// Makes p the picture behind the pages.
export function selectPicture(deps: ImageFlowDeps, p: string): void {
  deps.writePicture(p);
  deps.writeImageOn(true);
  deps.writeAnimation(false);
}

// A picture an older version left outside the list joins it before another becomes current.
export function keepStrayPicture(deps: ImageFlowDeps): void {
  const { path, images } = deps.current();
  const stray = strayPicture(path, images);
  if (stray !== null) deps.addCustomImage({ path: stray, name: null });
}

export function chooseBuiltIn(deps: ImageFlowDeps, image: string): void {
  keepStrayPicture(deps);
  selectPicture(deps, image);
}

export async function addImage(deps: ImageFlowDeps, locale?: string): Promise<"added" | "cancelled" | "failed"> {
  const chosen = await deps.pickFile();
  if (chosen === null) return "cancelled";
  let saved: unknown;
  try {
    saved = await deps.invoke("copy_background_image", { path: chosen });
    if (typeof saved !== "string" || saved === "")
      throw new Error(`unexpected copy_background_image answer: ${JSON.stringify(saved)}`);
  } catch (error) {
    deps.log(`Failed to set background image: ${errorDetail(error)}`);
    deps.toast(copyFailureTexts[errorText(error)] ?? "customImageAddFailed");
    return "failed";
  }
  keepStrayPicture(deps);
  deps.addCustomImage({ path: saved, name: displayName(chosen, locale) });
  selectPicture(deps, saved);
  return "added";
}

// Deletes the saved copy, then the entry; `beforeRemove` moves the focus while the card exists.
export async function removeImage(deps: ImageFlowDeps, path: string, beforeRemove: () => void): Promise<boolean> {
  try {
    await deps.invoke("remove_background_image", { path });
  } catch (error) {
    if (errorText(error) !== "not_a_saved_file") {
      deps.log(`Failed to remove background image: ${errorDetail(error)}`);
      deps.toast("customImageRemoveFailed");
      return false;
    }
  }
  beforeRemove();
  const wasCurrent = deps.current().path === path;
  deps.removeCustomImage(path);
  if (wasCurrent) deps.writePicture(null);
  return true;
}
