import { OverviewPage } from "../../../my-pc/OverviewPage";

export default function Page() {
  return <OverviewPage />;
}
