import type { ReactNode } from "react";
import { PipControlsStack } from "../../shell/startup/SmallWindows";

export default function Layout({ children }: { children: ReactNode }) {
  return <PipControlsStack>{children}</PipControlsStack>;
}
