import { preload } from "react-dom";
import { CustomizationPage } from "../../../../customization/CustomizationPage";
import { backgrounds } from "../../../../look/catalogue";

export default function Page() {
  // The theme cards' pictures are asked for by the page's own HTML, ahead of its code, so they
  // are in before the sections are drawn (a seasonal one too: the HTML does not know the date).
  for (const b of backgrounds) preload(b.thumbnail, { as: "image", fetchPriority: "high" });
  return <CustomizationPage />;
}
