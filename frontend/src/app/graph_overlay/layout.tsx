import type { ReactNode } from "react";
import { GraphOverlayStack } from "../../frame/GraphOverlayStack";

export default function Layout({ children }: { children: ReactNode }) {
  return <GraphOverlayStack>{children}</GraphOverlayStack>;
}
