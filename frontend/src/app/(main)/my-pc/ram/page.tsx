import { RamPage } from "../../../../my-pc/DetailPages";

export default function Page() {
  return <RamPage />;
}
