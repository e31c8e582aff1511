import type { ReactNode } from "react";
import { PipControlsStack } from "../../frame/SmallWindows";

export default function Layout({ children }: { children: ReactNode }) {
  return <PipControlsStack>{children}</PipControlsStack>;
}
