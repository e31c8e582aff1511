"use client";
// A section of an overlay settings page whose control needs the full width: its heading and
// description, then the control below.
import { useId, type ReactNode } from "react";
import css from "./overlay.module.css";

export function SettingSection({
  title,
  description,
  aside,
  children,
}: {
  title: string;
  description: string;
  aside?: ReactNode;
  children: (ids: { titleId: string; descriptionId: string }) => ReactNode;
}) {
  const id = useId();
  const ids = { titleId: `${id}title`, descriptionId: `${id}description` };
  return (
    <section className={css.section} aria-labelledby={ids.titleId}>
      <div className={css.sectionHead}>
        <div className={css.sectionText}>
          <h2 id={ids.titleId} className={css.sectionTitle}>
            {title}
          </h2>
          <span id={ids.descriptionId} className={css.sectionDescription}>
            {description}
          </span>
        </div>
        {aside}
      </div>
      {children(ids)}
    </section>
  );
}
