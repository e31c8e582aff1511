import { NotFoundPage } from "../../shell/startup/NotFoundPage";

// The catalogue check page of the build; shows the not-found page.
export default function CatalogueCheck() {
  return <NotFoundPage />;
}
