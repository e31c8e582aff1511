import { SettingsIndex } from "../../../settings/SettingsIndex";

export default function Page() {
  return <SettingsIndex />;
}
