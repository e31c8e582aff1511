import { LazyNotFoundPage } from "../frame/LazyNotFoundPage";

export default function NotFound() {
  return <LazyNotFoundPage />;
}
