// Adding and removing the user's own fonts: the open dialog, the back-end's copy and delete, the
// page's own load check of a copy, and the texts a failure shows.
import { errorDetail, errorText } from "../shell/bridge/errors";
import type { FontEntry } from "../look/fontStore";
import { displayName } from "./rules";

export interface FontFlowDeps {
  pickFile(): Promise<string | null>;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Loads a "Font Check" face of the saved copy; rejects when the webview cannot use it.
  checkFace(entry: FontEntry): Promise<void>;
  addCustomFont(entry: FontEntry): void;
  removeCustomFont(path: string): void;
  toast(text: TextName): void;
  log(message: string): void;
}

export type TextName =
  | "customFontTooLarge"
  | "customFontUnsupported"
  | "customFontNoLetters"
  | "customFontAddFailed"
  | "customFontUnusable"
  | "customFontRemoveFailed";

const copyFailureTexts: Record<string, TextName> = {
  file_too_large: "customFontTooLarge",
  unsupported_font: "customFontUnsupported",
  font_without_letters: "customFontNoLetters",
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The back-end's answer as a font entry; anything else counts as a failed copy.
function copiedEntry(answer: unknown, chosen: string, locale?: string): FontEntry {
  if (!isRecord(answer) || typeof answer.path !== "string" || answer.path === "")
    throw new Error(`unexpected copy_custom_font answer: ${JSON.stringify(answer)}`);
  const name = typeof answer.name === "string" && answer.name !== "" ? answer.name : displayName(chosen, locale);
  const whole = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 1 && v <= 1000 ? v : 400);
  return {
    path: answer.path,
    name,
    weightMin: whole(answer.weightMin),
    weightMax: whole(answer.weightMax),
    italic: answer.italic === true,
  };
}

export type AddOutcome = "added" | "cancelled" | "failed" | "unusable";

export async function addFont(deps: FontFlowDeps, locale?: string): Promise<AddOutcome> {
  const chosen = await deps.pickFile();
  if (chosen === null) return "cancelled";
  let entry: FontEntry;
  try {
    entry = copiedEntry(await deps.invoke("copy_custom_font", { path: chosen }), chosen, locale);
  } catch (error) {
    deps.log(`Failed to add a font: ${errorDetail(error)}`);
    deps.toast(copyFailureTexts[errorText(error)] ?? "customFontAddFailed");
    return "failed";
  }
  try {
    await deps.checkFace(entry);
  } catch (error) {
    deps.log(`A new font could not be loaded: ${errorDetail(error)}`);
    try {
      await deps.invoke("remove_custom_font", { path: entry.path });
    } catch (removeError) {
      deps.log(`Failed to discard an unusable font: ${errorDetail(removeError)}`);
    }
    deps.toast("customFontUnusable");
    return "unusable";
  }
  deps.addCustomFont(entry);
  return "added";
}

// Removes the saved copy, then the entry; `beforeRemove` moves the focus while the card exists.
export async function removeFont(deps: FontFlowDeps, path: string, beforeRemove: () => void): Promise<boolean> {
  try {
    await deps.invoke("remove_custom_font", { path });
  } catch (error) {
    if (errorText(error) !== "not_a_saved_file") {
      deps.log(`Failed to remove a font: ${errorDetail(error)}`);
      deps.toast("customFontRemoveFailed");
      return false;
    }
  }
  beforeRemove();
  deps.removeCustomFont(path);
  return true;
}
