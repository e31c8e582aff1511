"use client";
// The account control at the foot of the sidebar, one height in every mode: a skeleton while the
// auth state loads, "Sign in" without an account, else the account button and its menu (opening
// upwards), with the verification button beside it when the e-mail needs verifying.
import { ActionIcon, Menu, Skeleton, Tooltip, UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { invoke } from "../shell/bridge/bridge";
import { errorText } from "../shell/bridge/errors";
import { openUrl } from "../shell/bridge/platform";
import { invokeWithServiceRetry } from "../shell/bridge/retry";
import { Icon } from "../shell/kit/icons";
import { useMenuHandOff } from "../shell/kit/menuHandOff";
import { accountDashboard } from "../shell/navigation/navigation";
import { textOf } from "../shell/kit/texts";
import { useOptionValues } from "../shell/options/OptionsStateProvider";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { AccountAvatar } from "./AccountAvatar";
import { shownFirstName, signedInProfile } from "./profile";
import { useProfileIcon } from "./profileIcon";
import { useVerificationMarks } from "./verification";
import css from "./account.module.css";

export type AccountControlMode = "loading" | "sign-in" | "account";

export function accountControlMode(authLoading: boolean, authState: unknown): AccountControlMode {
  if (authLoading) return "loading";
  return signedInProfile(authState) ? "account" : "sign-in";
}

// A sign-in page that did not open (no browser could show it) is said, never only logged.
export function signIn(): void {
  invoke<string>("get_auth_url")
    .then((url) => openUrl(url))
    .catch((error: unknown) => {
      console.error("Login failed:", error);
      notifications.show({ color: "red", message: textOf("utOpenLinkFailed") });
    });
}

const serviceNotConnected = (text: string) => text.toLowerCase().includes("service not connected");

// The signed-out state arrives as `auth_state_change`.
export async function logout(): Promise<void> {
  try {
    await invokeWithServiceRetry("logout", undefined, { maxRetries: 2 });
  } catch (error) {
    const text = errorText(error);
    notifications.show({
      color: "red",
      message: serviceNotConnected(text)
        ? textOf("accountLoggedOutLocally")
        : textOf("accountLogoutFailed", { error: text }),
    });
  }
}

export function openDashboard(onFailure: (error: unknown) => void): void {
  openUrl(accountDashboard).catch((error: unknown) => {
    console.error("Failed to open portal:", error);
    onFailure(error);
  });
}

function LoadingAccount() {
  return (
    <div className={css.control} role="status" aria-label={textOf("accountLoading")} aria-busy>
      <Skeleton circle height={28} width={28} />
      <div className={css.lines}>
        <Skeleton height={10} width="70%" radius="sm" />
        <Skeleton height={8} width="45%" radius="sm" />
      </div>
    </div>
  );
}

function SignedIn() {
  const { authState, profileIconRefreshKey, checkUpdates, setCheckUpdates, setUserUpdateCheck, setReleaseNotesTick } =
    useGlobalState();
  const { streamerMode, hasCustomIcon } = useOptionValues("streamerMode", "hasCustomIcon");
  const marks = useVerificationMarks();
  const profile = signedInProfile(authState)!;
  const picture = useProfileIcon(authState, hasCustomIcon, profileIconRefreshKey);
  const name = shownFirstName(profile.name, streamerMode) ?? textOf("accountGeneric");
  const menu = useMenuHandOff();
  return (
    <div className={css.controlRow}>
      <Menu position="top-start" shadow="md" width="target" offset={6} {...menu.menu}>
        <Menu.Target>
          <UnstyledButton
            ref={menu.target}
            className={css.control}
            data-account-control="account"
            aria-label={marks.needsAttention ? `${name}, ${textOf("accountNotVerified")}` : name}
          >
            <AccountAvatar size={28} picture={picture} letter={name} attention={marks.needsAttention} />
            <span className={css.lines}>
              <span className={css.name} data-account-name>
                {name}
              </span>
              {marks.needsAttention && <span className={css.notVerified}>{textOf("accountNotVerified")}</span>}
            </span>
            <Icon name="chevronDown" size={14} style={{ transform: "rotate(180deg)" }} />
          </UnstyledButton>
        </Menu.Target>
        <Menu.Dropdown>
          {marks.verificationNeeded && (
            <>
              <Menu.Item
                color="yellow"
                leftSection={<Icon name="mail" size={16} />}
                onClick={menu.handOff(marks.openVerification)}
              >
                {textOf("accountVerifyEmail")}
              </Menu.Item>
              <Menu.Divider />
            </>
          )}
          <Menu.Item
            leftSection={<Icon name="download" size={16} />}
            onClick={() => {
              setUserUpdateCheck(checkUpdates + 1);
              setCheckUpdates(checkUpdates + 1);
            }}
          >
            {textOf("accountCheckUpdates")}
          </Menu.Item>
          <Menu.Item
            leftSection={<Icon name="sparkle" size={16} />}
            onClick={menu.handOff(() => setReleaseNotesTick((n) => n + 1))}
          >
            {textOf("accountWhatsNew")}
          </Menu.Item>
          <Menu.Item leftSection={<Icon name="externalLink" size={16} />} onClick={() => openDashboard(() => {})}>
            {textOf("accountOpenWebDashboard")}
          </Menu.Item>
          <Menu.Divider />
          <Menu.Item leftSection={<Icon name="logout" size={16} />} onClick={() => void logout()}>
            {textOf("accountLogout")}
          </Menu.Item>
        </Menu.Dropdown>
      </Menu>
      {marks.verificationNeeded && (
        <Tooltip label={textOf("accountVerifyEmail")}>
          <ActionIcon
            variant="light"
            color="yellow"
            size={36}
            aria-label={textOf("accountVerifyEmail")}
            aria-haspopup="dialog"
            onClick={marks.openVerification}
          >
            <Icon name="mail" size={18} />
          </ActionIcon>
        </Tooltip>
      )}
    </div>
  );
}

export function AccountControl() {
  useLingui();
  const { authLoading, authState } = useGlobalState();
  const mode = accountControlMode(authLoading, authState);
  if (mode === "loading") return <LoadingAccount />;
  if (mode === "account") return <SignedIn />;
  return (
    <UnstyledButton className={`${css.control} ${css.signIn}`} data-account-control="sign-in" onClick={signIn}>
      {textOf("accountSignIn")}
    </UnstyledButton>
  );
}
