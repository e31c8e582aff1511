// What the theme provider and the interface-font applier offer the pages of their window.
import { createContext, useContext } from "react";
import type { Background, IconSet, Lettering, Mode, Style } from "./catalogue";
import type { StatusColour } from "./mapping";
import { statusColour } from "./mapping";

export interface ArtworkValue {
  status: "loading" | "ready" | "error";
  artwork: Background | null;
  style: Style | null;
  lettering: Lettering | null;
  appearance: Mode;
  startupReady: boolean;
  seasonNow: Date;
  iconFamily: IconSet;
  statusColour(status: StatusColour): string;
}

// Outside a provider (windows without one): the standard look, ready.
export const ArtworkContext = createContext<ArtworkValue>({
  status: "ready",
  artwork: null,
  style: null,
  lettering: null,
  appearance: "dark",
  startupReady: true,
  seasonNow: new Date(0),
  iconFamily: "standard",
  statusColour: (status) => statusColour(null, status),
});
export const useArtwork = () => useContext(ArtworkContext);

export const InterfaceFontContext = createContext({ ready: true });
export const useInterfaceFont = () => useContext(InterfaceFontContext);
