import { GraphOverlayWindow } from "../../graph-overlay/GraphOverlayWindow";

export default function Page() {
  return <GraphOverlayWindow />;
}
