import { NetworkPage } from "../../../../my-pc/DetailPages";

export default function Page() {
  return <NetworkPage />;
}
