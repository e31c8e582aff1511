// Steps the support page's checks share: dropping files onto the composer.
import type { Page } from "playwright-core";

// A 2×2 PNG.
export const pngBase64 =
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGPQqDgBRAwQCgAk7gWh8YchJQAAAABJRU5ErkJggg==";
export interface DroppedFile {
  name: string;
  type: string;
  size?: number;
  png?: boolean;
}
// Drops files onto the composer through a DataTransfer built in the page.
export const drop = (page: Page, files: DroppedFile[]) =>
  page.locator("[data-support-composer]").evaluate(
    (el, { files, png }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const bytes = f.png ? Uint8Array.from(atob(png), (c) => c.charCodeAt(0)) : new Uint8Array(f.size ?? 0).fill(7);
        dt.items.add(new File([bytes], f.name, { type: f.type }));
      }
      el.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    },
    { files, png: pngBase64 },
  );
