import type { ReactNode } from "react";
import { VpnTrayStack } from "../../frame/SmallWindows";

export default function Layout({ children }: { children: ReactNode }) {
  return <VpnTrayStack>{children}</VpnTrayStack>;
}
