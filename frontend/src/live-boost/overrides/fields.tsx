"use client";
// What the "Core Director" tab and its override wizard both show: the recommended masks of a
// game, and a name field that submits on Enter.
import { TextInput } from "@mantine/core";
import { useEffect, useState, useSyncExternalStore } from "react";
import { textOf } from "../../shell/kit/texts";
import { realRuntimeBridge } from "../runtime/bridge";
import { RecommendedMasksSource, type RecommendedMasksState } from "../runtime/recommended";

// The recommended masks of the game under `key`, followed while the caller is mounted.
export function useRecommendedMasks(key: string): RecommendedMasksState {
  const [source] = useState(() => new RecommendedMasksSource(realRuntimeBridge));
  useEffect(() => source.setKey(key), [source, key]);
  useEffect(() => () => source.dispose(), [source]);
  return useSyncExternalStore(source.subscribe, source.snapshot, source.snapshot);
}

// A name field that submits on Enter, with its error text.
export function NameField({
  label,
  placeholder,
  value,
  error,
  disabled,
  autoFocus,
  onChange,
  onSubmit,
}: {
  label: string;
  placeholder: string;
  value: string;
  error: string | null;
  disabled?: boolean;
  autoFocus?: boolean;
  onChange(v: string): void;
  onSubmit(): void;
}) {
  return (
    <TextInput
      label={textOf(label)}
      placeholder={textOf(placeholder)}
      value={value}
      disabled={disabled}
      data-autofocus={autoFocus || undefined}
      error={error ? textOf(error) : undefined}
      onChange={(e) => onChange(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          onSubmit();
        }
      }}
      style={{ flex: 1 }}
    />
  );
}
