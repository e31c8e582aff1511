import { LiveBoostPage } from "../../../live-boost/LiveBoostPage";

export default function Page() {
  return <LiveBoostPage />;
}
