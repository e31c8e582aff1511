import { DiskUsagePage } from "../../../../health/disk-usage/DiskUsagePage";

export default function Page() {
  return <DiskUsagePage />;
}
