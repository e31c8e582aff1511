// The text of an overlay data source; the raw identifier for one the page does not know.
import { textOf } from "../shell/kit/texts";
import { gameOverlaySources } from "./sources";

export const sourceText = (source: string): string =>
  (gameOverlaySources as readonly string[]).includes(source) ? textOf(`ovSource${source}`) : source;
