"use client";
// The account page: picture, name, name display, password reset, account deletion and the web
// dashboard. It renders nothing without an auth state, so signing out anywhere empties it at once.
import { ActionIcon, Button, Switch, TextInput, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useLingui } from "@lingui/react";
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { AuthProfile } from "../contract/auth";
import { invoke } from "../shell/bridge/bridge";
import { openDialog } from "../shell/bridge/platform";
import { Icon } from "../shell/kit/icons";
import { textOf } from "../shell/kit/texts";
import { useOptionValues, useOptionsDispatch } from "../shell/options/OptionsStateProvider";
import { writeOption } from "../shell/options/store";
import { useGlobalState } from "../shell/startup/GlobalStateProvider";
import { AccountAvatar } from "./AccountAvatar";
import { openDashboard } from "./AccountControl";
import { signedInProfile } from "./profile";
import { useProfileIcon } from "./profileIcon";
import { useAccountErrorText } from "./verification";
import css from "./account.module.css";

const dangerToast = (message: string) => notifications.show({ color: "red", message });
const successToast = (message: string) => notifications.show({ color: "green", message });

// How long "Sent reset link" stays after `reset_password` answers.
export const resetLinkShownMs = 5000;

export const isProfileImagePath = (path: string): boolean => /\.(png|jpg|jpeg)$/.test(path.toLowerCase());

function Row({
  title,
  titleClass,
  value,
  children,
}: {
  title: string;
  titleClass?: string;
  value?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <span className={`${css.rowTitle} ${titleClass ?? ""}`}>{title}</span>
        {value}
      </div>
      <div className={css.rowControl}>{children}</div>
    </div>
  );
}

function PictureRow({ authState }: { authState: AuthProfile }) {
  const { profileIconRefreshKey, setProfileIconRefreshKey } = useGlobalState();
  const { hasCustomIcon } = useOptionValues("hasCustomIcon");
  const dispatch = useOptionsDispatch();
  const [uploading, setUploading] = useState(false);
  const busy = useRef(false);
  const [ownRefresh, setOwnRefresh] = useState(0);
  const picture = useProfileIcon(authState, hasCustomIcon, profileIconRefreshKey + ownRefresh);
  const choose = async () => {
    if (busy.current) return;
    const picked = await openDialog({
      title: textOf("accountSelectIcon"),
      filters: [{ name: textOf("accountImageFilter"), extensions: ["jpg", "png", "jpeg"] }],
    });
    const path = Array.isArray(picked) ? (picked[0] ?? null) : picked;
    if (path === null) return;
    if (!isProfileImagePath(path)) return dangerToast(textOf("accountPictureType"));
    if (busy.current) return;
    busy.current = true;
    setUploading(true);
    try {
      await invoke("new_profile_icon", { path });
      writeOption(dispatch, "hasCustomIcon", true);
      setOwnRefresh((n) => n + 1);
      setProfileIconRefreshKey((n) => n + 1);
      successToast(textOf("accountPictureUpdated"));
    } catch (error) {
      console.error("Failed to upload profile picture:", error);
      dangerToast(textOf("accountPictureFailed"));
    } finally {
      busy.current = false;
      setUploading(false);
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    void choose();
  };
  const letter = authState.name ?? authState.email ?? "";
  return (
    <Row title={textOf("accountAvatar")}>
      {uploading && <span className={css.uploading}>{textOf("accountUploading")}</span>}
      <div
        className={css.picture}
        role="button"
        tabIndex={0}
        aria-label={textOf("accountChangePicture")}
        onClick={() => void choose()}
        onKeyDown={onKey}
        data-account-picture
      >
        {picture.source || picture.loading ? (
          <AccountAvatar size={72} picture={picture} letter={letter} />
        ) : (
          <span className={css.pictureLabel}>{textOf("accountAddImage")}</span>
        )}
        <span className={css.pictureMark} aria-hidden>
          <Icon name="pencil" size={20} />
        </span>
      </div>
      <Tooltip label={textOf("accountChangePicture")}>
        <ActionIcon
          variant="default"
          size={32}
          aria-label={textOf("accountChangePicture")}
          disabled={uploading}
          onClick={() => void choose()}
        >
          <Icon name="pencil" size={16} />
        </ActionIcon>
      </Tooltip>
    </Row>
  );
}

function NameRow({ authState }: { authState: AuthProfile }) {
  const current = authState.name ?? "";
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(current);
  const errorText = useAccountErrorText();
  useEffect(() => {
    if (!editing) setDraft(current);
  }, [current, editing]);
  const cancel = () => {
    setEditing(false);
    setDraft(current);
  };
  const save = async () => {
    try {
      await invoke("update_username", { name: draft });
      setEditing(false);
      successToast(textOf("accountNameUpdated"));
    } catch (error) {
      console.error("Failed to update name:", error);
      dangerToast(errorText(error, textOf("accountNameFailed")));
    }
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      cancel();
    }
  };
  if (!editing)
    return (
      <Row
        title={textOf("accountFullName")}
        value={
          <span className={css.rowValue} data-account-full-name>
            {current}
          </span>
        }
      >
        <Tooltip label={textOf("accountEditName")}>
          <ActionIcon
            variant="default"
            size={32}
            aria-label={textOf("accountEditName")}
            onClick={() => setEditing(true)}
          >
            <Icon name="pencil" size={16} />
          </ActionIcon>
        </Tooltip>
      </Row>
    );
  return (
    <Row title={textOf("accountFullName")}>
      <TextInput
        className={css.nameInput}
        size="sm"
        value={draft}
        placeholder={textOf("accountEnterName")}
        aria-label={textOf("accountFullName")}
        autoFocus
        onChange={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={onKey}
      />
      <ActionIcon variant="default" size={32} aria-label={textOf("accountCancelName")} onClick={cancel}>
        <Icon name="close" size={16} />
      </ActionIcon>
      <ActionIcon variant="filled" size={32} aria-label={textOf("accountSaveName")} onClick={() => void save()}>
        <Icon name="check" size={16} />
      </ActionIcon>
    </Row>
  );
}

function ShowNameRow() {
  const { streamerMode } = useOptionValues("streamerMode");
  const dispatch = useOptionsDispatch();
  const id = useId();
  return (
    <Row
      title={textOf("accountShowName")}
      value={
        <span id={`${id}text`} className={css.rowDescription}>
          {textOf("accountShowNameText")}
        </span>
      }
    >
      <Switch
        checked={!streamerMode}
        onChange={(e) => writeOption(dispatch, "streamerMode", !e.currentTarget.checked)}
        aria-label={textOf("accountShowName")}
        aria-describedby={`${id}text`}
      />
    </Row>
  );
}

function PasswordRow() {
  const [sent, setSent] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  // Each answer shows "Sent reset link" for the full time again; a failure changes nothing.
  const press = () => {
    invoke("reset_password", {}).then(
      () => {
        if (timer.current) clearTimeout(timer.current);
        setSent(true);
        timer.current = setTimeout(() => setSent(false), resetLinkShownMs);
      },
      () => {},
    );
  };
  return (
    <Row title={textOf("accountPassword")}>
      <Button size="sm" onClick={press}>
        {textOf(sent ? "accountResetSent" : "accountChangePassword")}
      </Button>
    </Row>
  );
}

export function AccountPage() {
  useLingui();
  const { authState } = useGlobalState();
  const profile = signedInProfile(authState);
  if (!profile) return null;
  const dashboard = () => openDashboard(() => dangerToast(textOf("accountDashboardFailed")));
  return (
    <section className={css.card} data-artwork-surface="card" data-account-page>
      <PictureRow authState={profile} />
      <NameRow authState={profile} />
      <ShowNameRow />
      {profile.password_reset_available && <PasswordRow />}
      <Row title={textOf("accountDelete")} titleClass={css.danger}>
        <Button size="sm" color="red" onClick={dashboard}>
          {textOf("accountDelete")}
        </Button>
      </Row>
      <Row title={textOf("accountWebDashboard")}>
        <Button size="sm" onClick={dashboard}>
          {textOf("accountOpenDashboard")}
        </Button>
      </Row>
    </section>
  );
}
