import { HealthAreaLayout } from "../../../health/HealthAreaLayout";
import { HealthPage } from "../../../health/page/HealthPage";

export default function Page() {
  return (
    <HealthAreaLayout article="healthCenter">
      <HealthPage />
    </HealthAreaLayout>
  );
}
