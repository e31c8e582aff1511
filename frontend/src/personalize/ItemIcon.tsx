"use client";
// An item's icon at 24 or 16 px, or its letter tile (a rounded square in a theme colour).
import { isLoadableIcon, tileColour, tileLetter } from "./itemIcon";
import css from "./panels.module.css";

export function ItemIcon({ name, icon, size = 24 }: { name: string; icon: string | null; size?: 16 | 24 }) {
  if (isLoadableIcon(icon))
    return <img className={css.itemIcon} src={icon} width={size} height={size} alt="" aria-hidden draggable={false} />;
  return (
    <span
      className={css.tile}
      data-tile={tileColour(name)}
      style={{ width: size, height: size, fontSize: size === 24 ? 12 : 9 }}
      aria-hidden
    >
      {tileLetter(name)}
    </span>
  );
}
