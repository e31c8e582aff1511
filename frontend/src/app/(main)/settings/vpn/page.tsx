import { VpnSettingsPage } from "../../../../settings/VpnSettingsPage";

export default function Page() {
  return <VpnSettingsPage />;
}
