"use client";
// One radio group of option cards: the recommended option on top, the others in a fold-out that
// is open exactly while the choice is not the recommended one (or the user opened it).
// Choosing the selected option again picks "disabled" where the list has it.
import { useEffect, useId, useState } from "react";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";
import { pickedOption, recommendedOption, type PickerOption } from "../presets";
import css from "./wizard.module.css";

const iconOf = (o: PickerOption): string =>
  o.custom ? "pencil" : o.key === "disabled" ? "close" : o.recommended ? "sparkle" : "bolt";

export function OptionPicker({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: readonly PickerOption[];
  value: string;
  onChange(key: string): void;
}) {
  const name = useId();
  const recommended = recommendedOption(options);
  const isRecommended = value === recommended?.key;
  const [open, setOpen] = useState(!isRecommended);
  useEffect(() => setOpen(!isRecommended), [isRecommended]);
  const others = options.filter((o) => o !== recommended);
  const choose = (key: string) => onChange(pickedOption(options, value, key));
  const card = (o: PickerOption) => (
    <OptionCard key={o.key} name={name} option={o} checked={o.key === value} current={value} onChoose={choose} />
  );
  return (
    <div role="radiogroup" aria-label={label} className={css.picker}>
      {recommended && card(recommended)}
      {others.length > 0 && (
        <>
          <button
            type="button"
            className={css.foldout}
            aria-expanded={open}
            aria-controls={`${name}-others`}
            onClick={() => setOpen((o) => !o)}
          >
            <span className={open ? css.chevronOpen : css.chevron}>
              <Icon name="chevronDown" size={16} />
            </span>
            {textOf("lbShowOtherOptions")}
          </button>
          <div id={`${name}-others`} className={css.others} hidden={!open}>
            {open && others.map(card)}
          </div>
        </>
      )}
    </div>
  );
}

function OptionCard({
  name,
  option,
  checked,
  current,
  onChoose,
}: {
  name: string;
  option: PickerOption;
  checked: boolean;
  current: string;
  onChoose(key: string): void;
}) {
  const id = useId();
  return (
    <label className={checked ? css.optionChecked : css.option} data-option={option.key}>
      <input
        type="radio"
        name={name}
        value={option.key}
        checked={checked}
        className={css.radioInput}
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-text`}
        // A click on the selected card (React reports no change for it) and a new choice.
        onClick={() => {
          if (option.key === current) onChoose(option.key);
        }}
        onChange={(e) => {
          if (e.target.checked && option.key !== current) onChoose(option.key);
        }}
      />
      <span className={css.optionIcon} aria-hidden>
        <Icon name={iconOf(option)} size={18} />
      </span>
      <span className={css.optionBody}>
        <span className={css.optionHead}>
          <span id={`${id}-title`} className={css.optionTitle}>
            {option.title}
          </span>
          {option.recommended && <span className={css.tag}>{textOf("lbRecommended")}</span>}
        </span>
        <span id={`${id}-text`} className={css.optionText}>
          {option.description}
        </span>
        {option.bullets.length > 0 && (
          <ul className={css.bullets}>
            {option.bullets.map((b, i) => (
              <li key={i}>{b}</li>
            ))}
          </ul>
        )}
      </span>
      <span className={css.radioMark} aria-hidden />
    </label>
  );
}
