// `next`, with every part equal to the same part of `previous` replaced by that part: a value
// derived anew from each reading keeps its identity, and that of each unchanged part, while what
// it holds is the same, so a memo or a context on it holds across readings. Plain objects and
// lists are compared member by member; anything else (functions included) by identity.
const isPlain = (v: unknown): v is Record<string, unknown> => {
  if (v === null || typeof v !== "object") return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

export function shareEqual<T>(previous: unknown, next: T): T {
  if (Object.is(previous, next)) return next;
  if (Array.isArray(next)) {
    if (!Array.isArray(previous)) return next;
    let same = previous.length === next.length;
    const out = next.map((v, i) => {
      const shared = shareEqual(previous[i], v);
      if (shared !== previous[i] || i >= previous.length) same = false;
      return shared;
    });
    return (same ? previous : out) as T;
  }
  if (isPlain(next)) {
    if (!isPlain(previous)) return next;
    const keys = Object.keys(next);
    let same = keys.length === Object.keys(previous).length;
    const out: Record<string, unknown> = {};
    for (const key of keys) {
      const shared = shareEqual(previous[key], next[key]);
      if (shared !== previous[key] || !(key in previous)) same = false;
      out[key] = shared;
    }
    return (same ? previous : out) as T;
  }
  return next;
}
