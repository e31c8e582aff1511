import { SoftwareSettingsPage } from "../../../../settings/SoftwareSettingsPage";

export default function Page() {
  return <SoftwareSettingsPage />;
}
