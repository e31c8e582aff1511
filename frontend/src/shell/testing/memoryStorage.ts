// An in-memory local storage for unit tests, with the storage events another tab would cause.
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
}

type Listener = (e: StorageEvent) => void;
const listeners = new Set<Listener>();

export function installMemoryStorage(): MemoryStorage {
  const storage = new MemoryStorage();
  Object.assign(globalThis, {
    localStorage: storage,
    addEventListener: (type: string, l: Listener) => type === "storage" && listeners.add(l),
    removeEventListener: (type: string, l: Listener) => type === "storage" && listeners.delete(l),
  });
  return storage;
}

export function removeMemoryStorage(): void {
  listeners.clear();
  const g = globalThis as Record<string, unknown>;
  delete g.localStorage;
  delete g.addEventListener;
  delete g.removeEventListener;
}

// Another tab wrote `key`.
export function otherTabWrites(key: string, value: string | null): void {
  const storage = globalThis.localStorage;
  if (value === null) storage.removeItem(key);
  else storage.setItem(key, value);
  for (const l of listeners) l({ key, newValue: value } as StorageEvent);
}
