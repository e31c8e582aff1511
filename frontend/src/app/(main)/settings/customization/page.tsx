import { CustomizationPage } from "../../../../customization/CustomizationPage";

export default function Page() {
  return <CustomizationPage />;
}
