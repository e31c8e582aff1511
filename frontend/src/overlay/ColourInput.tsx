"use client";
// A colour with alpha, typed in the CSS rgb()/rgba() form. The text is taken when editing ends;
// a text that does not parse is dropped and the stored colour shown again.
import { ColorSwatch, TextInput } from "@mantine/core";
import { useEffect, useState } from "react";
import { argbParts, formatArgb, parseCssColour } from "./colour";

export function ColourInput({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange(argb: number): void;
}) {
  const shown = formatArgb(value);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const { alpha, red, green, blue } = argbParts(value);
  const commit = () => {
    const parsed = parseCssColour(text);
    if (parsed === null) return setText(shown);
    if (parsed !== value) onChange(parsed);
    else setText(shown);
  };
  return (
    <TextInput
      label={label}
      value={text}
      size="sm"
      spellCheck={false}
      leftSection={<ColorSwatch size={16} color={`rgba(${red}, ${green}, ${blue}, ${alpha / 255})`} />}
      onChange={(e) => setText(e.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
      }}
    />
  );
}
