"use client";
// Plain /settings: nothing while the auth state loads, the account page when signed in, else the
// software settings page.
import { useLingui } from "@lingui/react";
import { AccountPage } from "../account/AccountPage";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { isSignedIn } from "./SettingsFrame";
import { SoftwareSettingsPage } from "./SoftwareSettingsPage";
import { settingsIndexBody } from "./tabs";

export function SettingsIndex() {
  useLingui();
  const { authLoading, authState } = useGlobalState();
  switch (settingsIndexBody(authLoading, isSignedIn(authState))) {
    case "nothing":
      return null;
    case "account":
      return <AccountPage />;
    case "software":
      return <SoftwareSettingsPage />;
  }
}
