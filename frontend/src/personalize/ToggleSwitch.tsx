"use client";
// A switch for long lists: a native checkbox with the switch role drawn like the kit's switch, as
// a list of a hundred or more kit switches costs a noticeable pause to paint.
import css from "./panels.module.css";

export function ToggleSwitch({
  checked,
  disabled,
  label,
  onChange,
}: {
  checked: boolean;
  disabled?: boolean;
  label: string;
  onChange: () => void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      className={css.switch}
      checked={checked}
      disabled={disabled}
      aria-label={label}
      onChange={onChange}
    />
  );
}
