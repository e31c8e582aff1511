// Exact-key guards for the records the back-end sends: a record must carry exactly the listed
// keys, in the listed order (the writers keep member order), each passing its check. A key marked
// "optional" may be left out (the writers leave such keys out when the value is absent); maps
// (any keys, order free) and one-key tagged values have their own guards.

export type Check = (value: unknown) => boolean;
export type Mismatch = (value: unknown) => string | null;
export type Field = readonly [name: string, check: Check] | readonly [name: string, check: Check, presence: "optional"];

export const isAny: Check = () => true;
export const isBool: Check = (v) => typeof v === "boolean";
export const isText: Check = (v) => typeof v === "string";
export const isNumber: Check = (v) => typeof v === "number" && Number.isFinite(v);
// A float the back-end writes null when it is not finite.
export const isFloat: Check = (v) => v === null || isNumber(v);
export const isU8: Check = (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xff;
export const isU32: Check = (v) => Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 0xffffffff;
export const isI32: Check = (v) => Number.isInteger(v) && (v as number) >= -0x80000000 && (v as number) <= 0x7fffffff;
export const isI64: Check = (v) => Number.isSafeInteger(v);
// Unsigned 64-bit values the front-end can hold exactly (below 2^53).
export const isU64: Check = (v) => Number.isSafeInteger(v) && (v as number) >= 0;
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
// An object whose every value passes; keys and their order are free.
export const mapOf =
  (check: Check): Check =>
  (v) =>
    isPlainObject(v) && Object.values(v).every(check);

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

const hasOwn = (v: object, key: string): boolean => Object.prototype.hasOwnProperty.call(v, key);

// Why a value is not the record, or null when it is.
export function recordMismatch(value: unknown, fields: readonly Field[]): string | null {
  if (!isPlainObject(value)) return "not an object";
  const keys = Object.keys(value);
  let at = 0;
  for (const [name, check, presence] of fields) {
    if (!hasOwn(value, name)) {
      if (presence === "optional") continue;
      return `missing key \`${name}\``;
    }
    if (keys[at] !== name) return `key \`${name}\` out of order`;
    if (!check(value[name])) return `key \`${name}\` has an invalid value`;
    at++;
  }
  if (keys.length !== at) {
    const extra = keys.find((k) => !fields.some(([name]) => name === k));
    return `unexpected key \`${extra}\``;
  }
  return null;
}

export const recordGuard =
  (fields: readonly Field[]): Check =>
  (v) =>
    recordMismatch(v, fields) === null;

// An externally tagged value with a payload: an object with exactly one key, a variant name,
// whose value passes that variant's check.
export function taggedMismatch(value: unknown, variants: Readonly<Record<string, Check>>): string | null {
  if (!isPlainObject(value)) return "not an object";
  const keys = Object.keys(value);
  if (keys.length !== 1) return "not a one-key object";
  const name = keys[0]!;
  const check = hasOwn(variants, name) ? variants[name] : undefined;
  if (check === undefined) return `unknown variant \`${name}\``;
  return check(value[name]) ? null : `variant \`${name}\` has an invalid value`;
}

export const tagged =
  (variants: Readonly<Record<string, Check>>): Check =>
  (v) =>
    taggedMismatch(v, variants) === null;

// A mismatch function from a check, for values that are not records.
export const mismatchOf =
  (check: Check, what: string): Mismatch =>
  (v) =>
    check(v) ? null : `not ${what}`;

// The fields in the order a generic value stores them: sorted by key, byte-wise.
export const sortedFields = (fields: readonly Field[]): readonly Field[] =>
  [...fields].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

// An internally tagged record: `tagKey` first, naming the variant, then that variant's fields
// (with `order` "sorted", tag and fields together sorted by key).
export function internallyTaggedMismatch(
  value: unknown,
  tagKey: string,
  variants: Readonly<Record<string, readonly Field[]>>,
  order: "declared" | "sorted" = "declared",
): string | null {
  if (!isPlainObject(value)) return "not an object";
  const tag = value[tagKey];
  if (typeof tag !== "string" || !hasOwn(variants, tag)) return `unknown \`${tagKey}\``;
  const fields: readonly Field[] = [[tagKey, isText], ...variants[tag]!];
  return recordMismatch(value, order === "sorted" ? sortedFields(fields) : fields);
}

export const internallyTagged =
  (
    tagKey: string,
    variants: Readonly<Record<string, readonly Field[]>>,
    order: "declared" | "sorted" = "declared",
  ): Check =>
  (v) =>
    internallyTaggedMismatch(v, tagKey, variants, order) === null;
