// The settings frame's routes: which tabs show, which one is selected and which guide article
// the header links to. Tab labels are catalogue names.
import type { GuideKey } from "../shell/navigation/navigation";

export interface SettingsTab {
  route: string;
  label: "crumbAccount" | "crumbSoftware" | "crumbCustomization" | "navVpn";
}

const accountTab: SettingsTab = { route: "/settings/account", label: "crumbAccount" };
const softwareTab: SettingsTab = { route: "/settings/software", label: "crumbSoftware" };
const customizationTab: SettingsTab = { route: "/settings/customization", label: "crumbCustomization" };
const vpnTab: SettingsTab = { route: "/settings/vpn", label: "navVpn" };

// Account and VPN belong to a signed-in user.
export function settingsTabs(signedIn: boolean): SettingsTab[] {
  return signedIn ? [accountTab, softwareTab, customizationTab, vpnTab] : [softwareTab, customizationTab];
}

// The route of the selected tab: plain "/settings" picks the account page when signed in and the
// software page otherwise; a path that begins with a listed tab's route picks that tab; anything
// else, including a tab that is not listed, picks the software page.
export function selectedTabRoute(path: string, signedIn: boolean): string {
  if (path === "/settings" || path === "/settings/") return signedIn ? accountTab.route : softwareTab.route;
  return settingsTabs(signedIn).find((tab) => path.startsWith(tab.route))?.route ?? softwareTab.route;
}

export type SettingsBody = "nothing" | "account" | "software";

// What plain "/settings" shows.
export function settingsIndexBody(authLoading: boolean, signedIn: boolean): SettingsBody {
  if (authLoading) return "nothing";
  return signedIn ? "account" : "software";
}

export function settingsGuide(path: string): GuideKey | null {
  if (path === "/settings/software") return "softwareSettings";
  if (path === "/settings/customization") return "customization";
  return null;
}
