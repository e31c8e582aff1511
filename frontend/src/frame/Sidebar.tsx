"use client";
// The sidebar: wordmark, the filtered navigation list with its groups and badges, the account
// slot and the "Settings" button.
import { useLingui } from "@lingui/react";
import Link from "next/link";
import { usePathname, useRouter } from "next/navigation";
import { useEffect, useMemo, useState } from "react";
import { AccountControl } from "../account/AccountControl";
import { safeLogError } from "../shell/bridge/errors";
import { useSupportUnread } from "./areaProviders";
import { useCapabilities } from "../shell/startup/CapabilitiesProvider";
import { resolvedTheme, useThemeMode } from "../shell/startup/ThemeSync";
import { Icon } from "../shell/kit/icons";
import {
  clickGroup,
  filterNavigation,
  navigation,
  normalisePath,
  openGroupsFor,
  type NavEntry,
} from "../shell/navigation/navigation";
import { textOf } from "../shell/kit/texts";
import { CountBadge } from "../shell/kit/widgets";
import { useWindowsUpdateArea, windowsUpdateFailure } from "../shell/stores/windowsUpdate";
import css from "./frame.module.css";

function Wordmark() {
  const mode = useThemeMode((s) => s.mode);
  const [theme, setTheme] = useState<"light" | "dark">("dark");
  useEffect(() => setTheme(resolvedTheme(mode)), [mode]);
  return (
    <div className={css.wordmark}>
      <img src={theme === "dark" ? "/trademarks/wordmark-dark.svg" : "/trademarks/wordmark-light.svg"} alt="VEXA" />
    </div>
  );
}

type Group = Extract<NavEntry, { kind: "group" }>;

export function Sidebar({ overlay = false, onNavigate }: { overlay?: boolean; onNavigate?: () => void }) {
  useLingui();
  const path = normalisePath(usePathname() ?? "/");
  const router = useRouter();
  const { status, capabilities, platform } = useCapabilities();
  const unread = useSupportUnread().count;
  const updateCount = useWindowsUpdateArea((s) => s.badgeCount);
  const entries = useMemo(() => filterNavigation(navigation, status, capabilities), [status, capabilities]);
  const [open, setOpen] = useState<Set<string>>(() => openGroupsFor(entries, path));
  useEffect(() => setOpen(openGroupsFor(entries, path)), [entries, path]);
  useEffect(() => {
    if (platform !== "windows") return;
    useWindowsUpdateArea
      .getState()
      .initialise()
      .catch((error: unknown) => safeLogError(`${windowsUpdateFailure}${String(error)}`));
  }, [platform]);

  const onGroup = (group: Group) => {
    const click = clickGroup(group, open.has(group.key));
    setOpen((o) => {
      const next = new Set(o);
      if (click.open) next.add(group.key);
      else next.delete(group.key);
      return next;
    });
    if (click.navigate) {
      router.push(click.navigate);
      onNavigate?.();
    }
  };

  return (
    <nav className={overlay ? css.sidebarOverlay : css.sidebar} aria-label="VEXA" data-artwork-surface="panel">
      <Wordmark />
      <div className={css.navList}>
        {entries.map((entry) => {
          if (entry.kind === "separator") return <div key={entry.key} className={css.separator} role="separator" />;
          if (entry.kind === "link")
            return (
              <Link
                key={entry.key}
                href={entry.route}
                className={css.navItem}
                aria-current={path === entry.route ? "page" : undefined}
                onClick={onNavigate}
              >
                <Icon name={entry.icon} />
                <span className={css.navLabel}>{textOf(entry.label)}</span>
                {entry.tag && <span className={css.tag}>{textOf(entry.tag)}</span>}
                {entry.badge === "supportUnread" && <CountBadge count={unread} />}
              </Link>
            );
          const isOpen = open.has(entry.key);
          const badge = entry.badge === "windowsUpdate" && platform === "windows" ? updateCount : 0;
          return (
            <div key={entry.key}>
              <button type="button" className={css.navItem} aria-expanded={isOpen} onClick={() => onGroup(entry)}>
                {entry.icon ? <Icon name={entry.icon} /> : <span style={{ width: 18 }} />}
                <span className={css.navLabel}>{textOf(entry.label)}</span>
                <CountBadge count={badge} label={textOf("windowsUpdateAttention")} />
                <Icon
                  name="chevronDown"
                  size={16}
                  style={{ transition: "transform 200ms", transform: isOpen ? "rotate(180deg)" : "none" }}
                />
              </button>
              {isOpen &&
                entry.items.map((item) => (
                  <Link
                    key={item.route}
                    href={item.route}
                    className={css.navSubItem}
                    aria-current={path === item.route ? "page" : undefined}
                    onClick={onNavigate}
                  >
                    <span className={css.navLabel}>{textOf(item.label)}</span>
                  </Link>
                ))}
            </div>
          );
        })}
      </div>
      <div className={css.sidebarFooter}>
        <div data-slot="account">
          <AccountControl />
        </div>
        <Link
          href="/settings"
          className={css.navItem}
          aria-current={path.startsWith("/settings") ? "page" : undefined}
          onClick={onNavigate}
        >
          <Icon name="settings" />
          <span className={css.navLabel}>{textOf("settings")}</span>
        </Link>
      </div>
    </nav>
  );
}
