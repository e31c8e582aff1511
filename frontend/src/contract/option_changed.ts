// `option_changed`: {key, value} after any option was written or removed; `value` is any JSON
// (null once the option was removed).
import { isAny, isText, recordMismatch, type Field } from "./guard";

export interface OptionChanged {
  key: string;
  value: unknown;
}

const fields: readonly Field[] = [
  ["key", isText],
  ["value", isAny],
];

export const optionChangedMismatch = (v: unknown): string | null => recordMismatch(v, fields);
export const isOptionChanged = (v: unknown): v is OptionChanged => optionChangedMismatch(v) === null;
