// The program tells the main window the system record whole once (`system_update`, with
// `changeSeq`, the number of the last change told), then only what changed (`system_change`: the
// change's number `seq` and its JSON Patch operations against the record told before). A page
// applies the changes in their order; one it cannot place (none read yet, or one missed) makes it
// read the whole record again (`get_system_state` carries `changeSeq` too).

export interface PatchOperation {
  op: "add" | "remove" | "replace";
  path: string;
  value?: unknown;
}

export interface SystemChange {
  seq: number;
  ops: PatchOperation[];
}

type Json = unknown;

function segments(path: string): string[] {
  if (path === "") return [];
  if (!path.startsWith("/")) throw new Error(`not a JSON pointer: ${path}`);
  return path
    .slice(1)
    .split("/")
    .map((s) => s.replace(/~1/g, "/").replace(/~0/g, "~"));
}

function copyContainer(value: Json): Json {
  if (Array.isArray(value)) return [...value];
  if (value !== null && typeof value === "object") return { ...(value as Record<string, Json>) };
  throw new Error("a change reaches into a value that is not an object or a list");
}

// The operations applied to `doc`; `doc` itself is left as it was (what changes is copied along
// its path, what does not is shared, so a page's memo on an unchanged part keeps holding). Each
// container on a changed path is copied once per call, however many operations reach into it (a
// sliding window of samples is told as removes at its front and adds at its end).
export function applyPatch(doc: Json, ops: readonly PatchOperation[]): Json {
  const copied = new WeakSet<object>();
  const own = (value: Json): Json => {
    if (value !== null && typeof value === "object" && copied.has(value)) return value;
    const copy = copyContainer(value);
    copied.add(copy as object);
    return copy;
  };
  let root = doc;
  for (const op of ops) {
    const keys = segments(op.path);
    if (keys.length === 0) {
      if (op.op === "remove") throw new Error("a change removes the whole record");
      root = op.value;
      continue;
    }
    root = own(root);
    let parent = root as Record<string, Json> | Json[];
    for (const key of keys.slice(0, -1)) {
      const child = Array.isArray(parent) ? parent[Number(key)] : parent[key];
      const mine = own(child);
      if (Array.isArray(parent)) parent[Number(key)] = mine;
      else parent[key] = mine;
      parent = mine as Record<string, Json> | Json[];
    }
    const last = keys[keys.length - 1] ?? "";
    if (Array.isArray(parent)) {
      const index = last === "-" ? parent.length : Number(last);
      if (!Number.isInteger(index) || index < 0 || index > parent.length)
        throw new Error(`no list index ${last} in ${op.path}`);
      if (op.op === "add") parent.splice(index, 0, op.value);
      else if (op.op === "remove") parent.splice(index, 1);
      else parent[index] = op.value;
    } else if (op.op === "remove") {
      delete parent[last];
    } else {
      parent[last] = op.value;
    }
  }
  return root;
}

// Follows one page's record: `whole` for a record read or told whole, `change` for a numbered
// change. `change` answers the new record, or null when the page must read the whole again.
export class SystemFollower<T> {
  private seq: number | null = null;
  private current: T | null = null;

  whole(record: (T & { changeSeq?: number }) | null): T | null {
    if (record === null || record === undefined) return this.current;
    const { changeSeq, ...rest } = record as T & { changeSeq?: number };
    // A record read before a change already applied is older than what the page shows.
    if (typeof changeSeq === "number" && this.seq !== null && changeSeq < this.seq) return this.current;
    this.seq = typeof changeSeq === "number" ? changeSeq : null;
    this.current = rest as T;
    return this.current;
  }

  change(change: SystemChange): { record: T | null; resync: boolean } {
    if (this.current === null || this.seq === null || change.seq > this.seq + 1)
      return { record: this.current, resync: true };
    if (change.seq <= this.seq) return { record: this.current, resync: false };
    try {
      this.current = applyPatch(this.current, change.ops) as T;
    } catch {
      return { record: this.current, resync: true };
    }
    this.seq = change.seq;
    return { record: this.current, resync: false };
  }
}
