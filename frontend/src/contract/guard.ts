// Exact-key guards for the records the back-end sends: a record must carry exactly the listed
// keys, in the listed order (the writers keep member order), each passing its check.

export type Check = (value: unknown) => boolean;

export const isBool: Check = (v) => typeof v === "boolean";
export const isText: Check = (v) => typeof v === "string";
export const isNumber: Check = (v) => typeof v === "number" && Number.isFinite(v);
export const isU32: Check = (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xffffffff;
export const isI32: Check = (v) => Number.isInteger(v) && (v as number) >= -0x80000000 && (v as number) <= 0x7fffffff;
export const isI64: Check = (v) => Number.isSafeInteger(v);
export const orNull =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);
export const listOf =
  (check: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(check);
export const oneOf =
  (...names: readonly string[]): Check =>
  (v) =>
    typeof v === "string" && names.includes(v);

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// Why a value is not the record, or null when it is.
export function recordMismatch(value: unknown, fields: readonly (readonly [string, Check])[]): string | null {
  if (!isPlainObject(value)) return "not an object";
  const keys = Object.keys(value);
  for (let i = 0; i < fields.length; i++) {
    const [name, check] = fields[i]!;
    if (!(name in value)) return `missing key \`${name}\``;
    if (keys[i] !== name) return `key \`${name}\` out of order`;
    if (!check(value[name])) return `key \`${name}\` has an invalid value`;
  }
  if (keys.length !== fields.length) {
    const extra = keys.find((k) => !fields.some(([name]) => name === k));
    return `unexpected key \`${extra}\``;
  }
  return null;
}

export const recordGuard =
  (fields: readonly (readonly [string, Check])[]): Check =>
  (v) =>
    recordMismatch(v, fields) === null;
