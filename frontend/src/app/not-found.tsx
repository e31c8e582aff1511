import { LazyNotFoundPage } from "../shell/startup/LazyNotFoundPage";

export default function NotFound() {
  return <LazyNotFoundPage />;
}
