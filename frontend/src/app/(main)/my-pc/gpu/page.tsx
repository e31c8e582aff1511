import { GpuPage } from "../../../../my-pc/DetailPages";

export default function Page() {
  return <GpuPage />;
}
