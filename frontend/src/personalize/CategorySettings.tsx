"use client";
// A settings category's rows: groups in catalogue order, one row per setting; the display block
// and the taskbar layout panel take their settings out of their groups.
import { useLingui } from "@lingui/react";
import { textOf } from "../shell/kit/texts";
import { groupTitleName, nightLightKeys, type Category } from "./catalogue";
import { usePersonalize } from "./context";
import { DisplayBlock } from "./DisplayBlock";
import { isVisible } from "./rules";
import { SettingRow } from "./SettingRow";
import { TaskbarPanel } from "./TaskbarPanel";
import css from "./personalize.module.css";

// The settings of a category in their groups.
export function CategorySettings({ category }: { category: Category }) {
  useLingui();
  const status = usePersonalize((s) => s.status);
  if (!status) return null;
  const location = status.taskbar.locationSupported;
  return (
    <div className={css.groups}>
      {category.groups.map((group) => {
        const items = group.items.filter(
          (i) => isVisible(i, status) && !nightLightKeys.has(i.key) && !(location && i.layoutPanel),
        );
        const withPanel =
          category.id === "taskbar" && location && group.items.some((i) => i.key === "taskbar.autoHide");
        const withDisplay = category.id === "display" && group.items.some((i) => i.key === "display.nightLight");
        if (items.length === 0 && !withPanel && !withDisplay) return null;
        return (
          <section
            key={group.id}
            className={css.group}
            aria-label={group.title ? textOf(groupTitleName(category.id, group.id)) : undefined}
          >
            {group.title && <h3 className={css.groupTitle}>{textOf(groupTitleName(category.id, group.id))}</h3>}
            {withPanel && <TaskbarPanel />}
            {withDisplay && <DisplayBlock />}
            {items.map((item) => (
              <SettingRow key={item.key} item={item} />
            ))}
          </section>
        );
      })}
    </div>
  );
}
