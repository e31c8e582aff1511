import type { ReactNode } from "react";
import { GraphOverlayStack } from "../../shell/startup/SmallWindows";

export default function Layout({ children }: { children: ReactNode }) {
  return <GraphOverlayStack>{children}</GraphOverlayStack>;
}
