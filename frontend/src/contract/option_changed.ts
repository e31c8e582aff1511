// `option_changed`: {key, value} after any option was written or removed; `value` is any JSON.
import { isPlainObject } from "./guard";

export interface OptionChanged {
  key: string;
  value: unknown;
}

export function isOptionChanged(v: unknown): v is OptionChanged {
  if (!isPlainObject(v)) return false;
  const keys = Object.keys(v);
  return keys.length === 2 && keys[0] === "key" && keys[1] === "value" && typeof v.key === "string";
}
