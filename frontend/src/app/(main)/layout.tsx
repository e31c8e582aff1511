import type { ReactNode } from "react";
import { MainFrame } from "../../shell/frame/MainFrame";
import { MainFrameGate } from "../../shell/startup/MainFrameGate";

// Every main-window route: the start-up gate and route requests, then the frame.
export default function MainLayout({ children }: { children: ReactNode }) {
  return (
    <MainFrameGate>
      <MainFrame>{children}</MainFrame>
    </MainFrameGate>
  );
}
