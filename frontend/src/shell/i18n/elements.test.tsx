import { compileMessage } from "@lingui/message-utils/compileMessage";
import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { activate, preloadCatalogue } from "./catalogue";
import { CatalogueProvider, TextWithElements } from "./CatalogueProvider";

test("numbered element tags become the page's elements, with their text inside", async () => {
  preloadCatalogue("en", { guide: compileMessage("Read <0>the {name} guide</0> first<1/>") });
  await activate("en");
  const html = renderToStaticMarkup(
    <CatalogueProvider>
      <TextWithElements id="guide" values={{ name: "VPN" }} elements={{ 0: <a href="/learn" />, 1: <br /> }} />
    </CatalogueProvider>,
  );
  expect(html).toBe('Read <a href="/learn">the VPN guide</a> first<br/>');
});
