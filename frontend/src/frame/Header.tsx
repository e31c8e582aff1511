"use client";
// The header: the menu button on narrow windows, the breadcrumbs (the last one is the page
// heading) and the guide slot at the end.
import { useLingui } from "@lingui/react";
import { usePathname, useRouter } from "next/navigation";
import { Fragment } from "react";
import { useCurrentCrumbOverride, useExtraBreadcrumbs, useGuideSlotRef } from "../shell/navigation/BreadcrumbProvider";
import { Icon } from "../shell/kit/icons";
import { breadcrumbs, type Crumb } from "../shell/navigation/navigation";
import { textOf } from "../shell/kit/texts";
import css from "./frame.module.css";

const crumbText = (c: Crumb) => (c.label ? textOf(c.label) : (c.text ?? ""));

export function Header({ menu }: { menu: { open: boolean; toggle(): void } | null }) {
  useLingui();
  const path = usePathname() ?? "/";
  const router = useRouter();
  const [extra] = useExtraBreadcrumbs();
  const [override] = useCurrentCrumbOverride();
  const guideSlot = useGuideSlotRef();
  const crumbs = breadcrumbs(path, override, extra);
  const act = (c: Crumb) => (c.onClick ? c.onClick() : c.route ? router.push(c.route) : undefined);
  return (
    <header className={css.header}>
      {menu && (
        <button
          type="button"
          className={css.crumbButton}
          aria-label={textOf(menu.open ? "closeMenu" : "openMenu")}
          aria-expanded={menu.open}
          onClick={menu.toggle}
        >
          <Icon name={menu.open ? "close" : "menu"} size={20} />
        </button>
      )}
      <nav className={css.crumbs} aria-label={textOf("breadcrumb")}>
        <ol className={css.crumbList}>
          {crumbs.map((c, i) => {
            const last = i === crumbs.length - 1;
            const actionable = Boolean(c.route || c.onClick);
            return (
              <Fragment key={i}>
                {i > 0 && (
                  <li aria-hidden className={css.crumbItem}>
                    <Icon name="chevronRight" size={14} />
                  </li>
                )}
                <li className={css.crumbItem}>
                  {last ? (
                    <h1 className={css.heading} aria-current="page" data-artwork-text="title">
                      {actionable && (c.onClick || c.route !== path) ? (
                        <button type="button" className={css.headingButton} onClick={() => act(c)}>
                          {crumbText(c)}
                        </button>
                      ) : (
                        crumbText(c)
                      )}
                    </h1>
                  ) : actionable ? (
                    <button type="button" className={css.crumbButton} onClick={() => act(c)}>
                      {crumbText(c)}
                    </button>
                  ) : (
                    <span>{crumbText(c)}</span>
                  )}
                </li>
              </Fragment>
            );
          })}
        </ol>
      </nav>
      <div className={css.guideSlot} ref={guideSlot} />
    </header>
  );
}
