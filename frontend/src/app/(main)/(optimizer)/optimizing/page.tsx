import { AreaPage } from "../../../../shell/startup/AreaPage";

export default function Page() {
  return <AreaPage route="/optimizing" />;
}
