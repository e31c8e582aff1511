import { NotFoundPage } from "../shell/startup/NotFoundPage";

export default function NotFound() {
  return <NotFoundPage />;
}
