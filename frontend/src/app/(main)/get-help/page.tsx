import { SupportPage } from "../../../support/SupportPage";

export default function Page() {
  return <SupportPage />;
}
