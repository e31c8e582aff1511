// How the context-menu editor and the startup panel show an item: its menu text with the access
// key marks taken out, and its icon, or a letter tile when it has none the page may load.
import { textOf } from "../shell/kit/texts";

// The tile colours, picked by the name's hash.
export const tileColours = [
  "red",
  "orange",
  "green",
  "emerald",
  "aqua",
  "cyan",
  "blue",
  "indigo",
  "violet",
  "magenta",
  "pink",
] as const;
export type TileColour = (typeof tileColours)[number];

// Menu text as Explorer shows it: "&&" is one "&", a single "&" only marks the access key.
export function withoutAccessKeys(name: string): string {
  let out = "";
  for (let i = 0; i < name.length; i++) {
    if (name[i] !== "&") out += name[i];
    else if (name[i + 1] === "&") {
      out += "&";
      i++;
    }
  }
  return out;
}

export function shownName(name: string): string {
  const shown = withoutAccessKeys(name);
  return shown.trim() === "" ? textOf("cmUnnamedItem") : shown;
}

export function tileLetter(name: string): string {
  const first = /[\p{L}\p{N}]/u.exec(name)?.[0];
  return first ? first.toUpperCase() : "?";
}

// h = 31 * h + c over the UTF-16 code units, kept as an unsigned 32-bit number.
export function tileColourIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (31 * h + name.charCodeAt(i)) >>> 0;
  return h % tileColours.length;
}

export const tileColour = (name: string): TileColour => tileColours[tileColourIndex(name)]!;

// Icons come from the back-end as data URLs or through the program's own asset scheme. Any other
// address (a registry value can hold anything) gets the tile, so no value makes the page fetch
// from the network.
export const isLoadableIcon = (url: string | null | undefined): url is string =>
  typeof url === "string" && (/^data:image\/[a-z0-9.+-]+[;,]/i.test(url) || url.startsWith("vexa-asset://localhost/"));
