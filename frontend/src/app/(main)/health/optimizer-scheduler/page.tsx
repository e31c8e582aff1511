import { HealthAreaLayout } from "../../../../health/HealthAreaLayout";
import { AreaPage } from "../../../../shell/startup/AreaPage";

export default function Page() {
  return (
    <HealthAreaLayout article="optimizationMonitor">
      <AreaPage route="/health/optimizer-scheduler" />
    </HealthAreaLayout>
  );
}
