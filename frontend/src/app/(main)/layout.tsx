import type { ReactNode } from "react";
import { MainFrameGate } from "../../shell/startup/MainFrameGate";

// Every main-window route: the start-up gate and route requests; the frame sits inside.
export default function MainLayout({ children }: { children: ReactNode }) {
  return <MainFrameGate>{children}</MainFrameGate>;
}
