import { CpuPage } from "../../../../my-pc/DetailPages";

export default function Page() {
  return <CpuPage />;
}
