// The head's blocking script that applies the start-up artwork before the first paint, written
// out as a file of the static export so that pages carry only a reference to it.
import { artworkPrepaintScript } from "../../look/prepaint";

export const dynamic = "force-static";

export function GET(): Response {
  return new Response(artworkPrepaintScript(), { headers: { "content-type": "text/javascript; charset=utf-8" } });
}
