import { HomePage } from "../../home/HomePage";

export default function Page() {
  return <HomePage />;
}
