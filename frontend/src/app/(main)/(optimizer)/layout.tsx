import type { ReactNode } from "react";
import { OptimizerProvider } from "../../../optimize/OptimizerProvider";

// "/optimize" and "/optimizing" share one run controller.
export default function OptimizerLayout({ children }: { children: ReactNode }) {
  return <OptimizerProvider>{children}</OptimizerProvider>;
}
