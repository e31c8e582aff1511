import { GraphOverlayPage } from "../../../../graph-overlay/GraphOverlayPage";

export default function Page() {
  return <GraphOverlayPage />;
}
