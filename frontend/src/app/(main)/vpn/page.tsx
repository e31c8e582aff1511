import { VpnPage } from "../../../vpn/VpnPage";

export default function Page() {
  return <VpnPage />;
}
