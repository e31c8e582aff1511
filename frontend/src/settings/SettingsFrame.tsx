"use client";
// The frame of every /settings page: the guide link in the header, the tab bar (hidden while the
// auth state loads), the page, a separator and the build footer.
import { useLingui } from "@lingui/react";
import { usePathname, useRouter } from "next/navigation";
import { Fragment, memo, useEffect, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { isBuildInfo, type BuildInfo } from "../contract/build_info";
import { invoke } from "../shell/bridge/bridge";
import { GuideLink } from "../shell/kit/GuideLink";
import { Segmented } from "../shell/kit/Segmented";
import { normalisePath } from "../shell/navigation/navigation";
import { textOf } from "../shell/kit/texts";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { selectedTabRoute, settingsGuide, settingsTabs } from "./tabs";
import css from "./settings.module.css";

export const isSignedIn = (authState: unknown): boolean => authState !== null && authState !== undefined;

// Memoised: the tab bar measures itself, and an auth change that keeps the sign-in (a new name)
// must not make it do so again. A language change does: its labels change.
const SettingsTabs = memo(function SettingsTabs({ path, signedIn }: { path: string; signedIn: boolean }) {
  useLingui();
  const router = useRouter();
  return (
    <Segmented
      size="sm"
      className={css.tabs}
      aria-label={textOf("settingsTabs")}
      data={settingsTabs(signedIn).map((tab) => ({ value: tab.route, label: textOf(tab.label) }))}
      value={selectedTabRoute(path, signedIn)}
      onChange={(route) => router.push(route)}
      radius="md"
    />
  );
});

const unknownValue = "—";

// Asks for the build info once per mount; the line keeps its height while the values are unknown.
// The answer is committed at once rather than with the page's other start-up work.
const BuildFooter = memo(function BuildFooter() {
  useLingui();
  const [build, setBuild] = useState<BuildInfo | null>(null);
  useEffect(() => {
    invoke("get_build_info").then(
      (value) => {
        if (isBuildInfo(value)) flushSync(() => setBuild(value));
        else console.error("Failed to load build info:", value);
      },
      (error: unknown) => console.error("Failed to load build info:", error),
    );
  }, []);
  const parts = [
    textOf("settingsVersion", { versionValue: build?.version ?? unknownValue }),
    textOf("settingsBuiltOn", { buildDateValue: build?.build_date ?? unknownValue }),
    textOf("settingsBranch", { branchValue: build?.branch ?? unknownValue }),
  ];
  if (build?.profile === "debug") parts.push(textOf("settingsDebugBuild"));
  return (
    <footer className={css.footer} data-build-footer>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <span aria-hidden>{"•"}</span>}
          <span>{part}</span>
        </Fragment>
      ))}
    </footer>
  );
});

export function SettingsFrame({ children }: { children: ReactNode }) {
  useLingui();
  const path = normalisePath(usePathname() ?? "/settings");
  const { authLoading, authState } = useGlobalState();
  const guide = settingsGuide(path);
  return (
    <div className={css.frame}>
      {guide && <GuideLink article={guide} placement="header" />}
      {!authLoading && <SettingsTabs path={path} signedIn={isSignedIn(authState)} />}
      <div className={css.page}>{children}</div>
      <hr className={css.separator} />
      <BuildFooter />
    </div>
  );
}
