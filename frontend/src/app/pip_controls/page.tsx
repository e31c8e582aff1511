import { PipControlsPage } from "../../personalize/PipControlsPage";

export default function Page() {
  return <PipControlsPage />;
}
