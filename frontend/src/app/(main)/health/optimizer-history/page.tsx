import { HealthAreaLayout } from "../../../../health/HealthAreaLayout";
import { AreaPage } from "../../../../shell/startup/AreaPage";

export default function Page() {
  return (
    <HealthAreaLayout article="optimizerHistory">
      <AreaPage route="/health/optimizer-history" />
    </HealthAreaLayout>
  );
}
