import { VpnTrayPage } from "../../vpn/TrayPage";

export default function Page() {
  return <VpnTrayPage />;
}
