// The services step shows its group titles in the active language, looked up when it renders:
// one element, rendered again after each language switch, follows every switch.
import { MantineProvider } from "@mantine/core";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, expect, test } from "vitest";
import { serviceStateKeys } from "../contract/options";
import { ids } from "../i18n/ids";
import { activate, type LanguageCode } from "../shell/i18n/catalogue";
import { CatalogueProvider } from "../shell/i18n/CatalogueProvider";
import { emptyConfig } from "./config";
import { ServicesStep } from "./OptimizePage";

const step = (
  <MantineProvider>
    <CatalogueProvider>
      <ServicesStep
        config={emptyConfig()}
        setConfig={() => {}}
        serviceState={{}}
        writeState={() => {}}
        onBack={() => {}}
        onNext={() => {}}
      />
    </CatalogueProvider>
  </MantineProvider>
);

// Per group card: its key, the title it shows and the name its choice is announced by.
function groups(html: string): [string, string, string][] {
  return html
    .split('data-service-category="')
    .slice(1)
    .map((card) => [
      card.slice(0, card.indexOf('"')),
      /mantine-Text-root">([^<]*)</.exec(card)![1]!,
      /aria-label="([^"]*)"/.exec(card)![1]!,
    ]);
}

afterAll(() => activate("en"));

test("every service group has a catalogue title", () => {
  for (const key of serviceStateKeys) expect(ids).toHaveProperty(`optServiceGroup_${key}`);
});

// The rows run in order on one element: each row switches the language of the open step.
test.each<[LanguageCode, string[]]>([
  [
    "de",
    [
      "Anwendungs- und Systemunterstützung",
      "Multimedia und Benutzererfahrung",
      "Netzwerk und Konnektivität",
      "Sicherheit und Wartung",
      "System- und Geräteverwaltung",
    ],
  ],
  [
    "fr",
    [
      "Prise en charge des applications et du système",
      "Multimédia et expérience utilisateur",
      "Réseau et connectivité",
      "Sécurité et maintenance",
      "Gestion du système et des périphériques",
    ],
  ],
  [
    "en",
    [
      "Application and System Support",
      "Multimedia and User Experience",
      "Network and Connectivity",
      "Security and Maintenance",
      "System and Device Management",
    ],
  ],
  ["zh", ["应用程序与系统支持", "多媒体与用户体验", "网络与连接", "安全与维护", "系统与设备管理"]],
])("in %s the group titles are %o", async (code, titles) => {
  await activate(code);
  expect(groups(renderToStaticMarkup(step))).toEqual(serviceStateKeys.map((key, i) => [key, titles[i], titles[i]]));
});
