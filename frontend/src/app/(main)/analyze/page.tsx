import { AnalyzePage } from "../../../analyze/AnalyzePage";

export default function Page() {
  return <AnalyzePage />;
}
