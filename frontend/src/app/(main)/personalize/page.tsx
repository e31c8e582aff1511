import { PersonalizePage } from "../../../personalize/PersonalizePage";

export default function Page() {
  return <PersonalizePage />;
}
