import { StoragePage } from "../../../../my-pc/DetailPages";

export default function Page() {
  return <StoragePage />;
}
