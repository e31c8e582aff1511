// The main window's routes with the heading each shows, and readers of the frame's sidebar and
// breadcrumbs, shared by the static-export and the real-program frame tests.
import type { Page } from "playwright-core";

// Signed out, as these tests are, /settings/vpn gives way to the software settings; the frame
// tests check that separately.
export const mainRoutes: [path: string, heading: string][] = [
  ["/", "Home"],
  ["/analyze", "Frame Analyzer"],
  ["/optimize", "Optimize"],
  ["/optimizing", "Optimizing"],
  ["/live-boost", "Zuzi Vizur"],
  ["/my-pc", "My PC"],
  ["/my-pc/cpu", "CPU"],
  ["/my-pc/gpu", "GPU"],
  ["/my-pc/ram", "RAM"],
  ["/my-pc/storage", "Storage"],
  ["/my-pc/network", "Network"],
  ["/health", "Health Center"],
  ["/health/optimizer-history", "Optimizer History"],
  ["/health/optimizer-scheduler", "Optimization Monitor"],
  ["/health/reliability", "Reliability"],
  ["/health/utilities", "Utilities"],
  ["/health/disk-usage", "Disk Usage"],
  ["/personalize", "Personalize"],
  ["/vpn", "VPN"],
  ["/more/game-overlay", "Game Overlay"],
  ["/more/graph-overlay", "Graph Overlay"],
  ["/more/game-tools", "Game Tools"],
  ["/settings", "Settings"],
  ["/settings/software", "Software"],
  ["/settings/account", "Account"],
  ["/settings/customization", "Customization"],
  ["/get-help", "Get Help"],
];

export const signedOutSidebar = [
  "Home",
  "My PC",
  "VPN",
  "Analyze",
  "Optimize",
  "Zuzi Vizur",
  "PersonalizeNew",
  "Health Center",
  "Get Help",
  "More",
  "Sign in",
  "Settings",
];

export const pageHeading = (page: Page) => page.locator('h1[aria-current="page"]');

export const sidebarLabels = (page: Page) =>
  page
    .locator('nav[aria-label="VEXA"] a, nav[aria-label="VEXA"] button')
    .evaluateAll((els) => els.map((e) => (e.textContent ?? "").trim()));

export const crumbTexts = (page: Page) =>
  page
    .locator('nav[aria-label="Breadcrumb"] li:not([aria-hidden])')
    .evaluateAll((els) => els.map((e) => (e.textContent ?? "").trim()));

// Console errors and uncaught page errors of `page`, each prefixed with the page's address.
export function pageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(`${page.url()}: ${m.text()}`);
  });
  page.on("pageerror", (e) => errors.push(`${page.url()}: ${e.message}`));
  return errors;
}
