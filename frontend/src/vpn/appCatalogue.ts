// The application picker's view of the installed-apps catalogue, kept for the life of the VPN
// settings page (every opening of the picker shares it): the default list of the first 40 apps
// with the one request fetching it, and up to about 100 search results keyed by query and
// categories (the oldest dropped first). Searches run 150 ms after the last change; a newer one
// makes an older one's answer void. When the default list fails or comes back empty, and on
// "Retry", the catalogue's cache figures and the last scan's per-provider results go to the log
// (one line), so a report of a missing app shows what the scan found.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import type { Schedule } from "./splitTunnelApply";

export interface CatalogueApp {
  name: string;
  full_path: string;
  icon: string | null;
  category: string | null;
  install_date: number | null;
}

export const defaultAppsLimit = 40;
export const searchLimit = 50;
export const maxCachedSearches = 100;
export const searchWaitMs = 150;
export const filterCategories = ["game", "user_installed"] as const;
export type FilterCategory = (typeof filterCategories)[number];

const text = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

// The entries of an answer; ones without a name or a path are dropped.
export function catalogueApps(answer: unknown): CatalogueApp[] {
  if (!Array.isArray(answer)) return [];
  const apps: CatalogueApp[] = [];
  for (const item of answer) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    const name = text(r.name);
    const full_path = text(r.full_path) || text(r.path);
    if (name === "" || full_path === "") continue;
    apps.push({
      name,
      full_path,
      icon: typeof r.icon === "string" && r.icon !== "" ? r.icon : null,
      category: typeof r.category === "string" ? r.category : null,
      install_date: typeof r.install_date === "number" ? r.install_date : null,
    });
  }
  return apps;
}

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

const searchKey = (query: string, categories: readonly string[] | null) => JSON.stringify([query, categories]);

const figure = (v: unknown): string => (typeof v === "number" ? String(v) : "none");

// `get_installed_apps_cache_stats` as log text.
export function cacheStatsText(stats: unknown): string {
  if (typeof stats !== "object" || stats === null) return "unreadable";
  const s = stats as Record<string, unknown>;
  return `memory=${figure(s.memory_cache_count)} disk=${figure(s.disk_cache_count)} age_secs=${figure(s.cache_age_secs)} valid=${s.is_disk_cache_valid === true}`;
}

// `get_installed_apps_scan_diagnostics` as log text: each provider's status, finds and errors.
export function scanDiagnosticsText(diagnostics: unknown): string {
  if (diagnostics === null) return "none recorded";
  if (typeof diagnostics !== "object" || !Array.isArray((diagnostics as Record<string, unknown>).providers))
    return "unreadable";
  const d = diagnostics as Record<string, unknown>;
  const providers = (d.providers as unknown[]).map((p) => {
    const r = typeof p === "object" && p !== null ? (p as Record<string, unknown>) : {};
    const errors = Array.isArray(r.errors) ? r.errors.length : 0;
    const denied = Array.isArray(r.permission_errors) ? r.permission_errors.length : 0;
    return `${text(r.provider) || "?"}(${text(r.status) || "?"}) accepted=${figure(r.records_accepted)} errors=${errors} denied=${denied}`;
  });
  return `cache_state=${text(d.cache_state) || "?"} ${providers.length > 0 ? providers.join(", ") : "no providers"}`;
}

export class AppCatalogue {
  defaultList: CatalogueApp[] | null = null;
  private defaultRequest: Promise<CatalogueApp[]> | null = null;
  // search key -> its result, oldest first.
  private searches = new Map<string, CatalogueApp[]>();

  constructor(private readonly invoke: Invoke) {}

  // The default list: the cached one, else the one shared request.
  loadDefault(): Promise<CatalogueApp[]> {
    if (this.defaultList) return Promise.resolve(this.defaultList);
    this.defaultRequest ??= this.invoke("get_default_apps", { limit: defaultAppsLimit }).then(
      (answer) => {
        this.defaultRequest = null;
        this.defaultList = catalogueApps(answer);
        if (this.defaultList.length === 0) void this.logCatalogueState("no apps listed");
        return this.defaultList;
      },
      (error: unknown) => {
        this.defaultRequest = null;
        void this.logCatalogueState(`listing failed: ${errorText(error)}`);
        throw error;
      },
    );
    return this.defaultRequest;
  }

  // A cached list asked for again without a spinner; a failure keeps the cached one.
  async refreshDefault(): Promise<CatalogueApp[] | null> {
    try {
      this.defaultList = catalogueApps(await this.invoke("get_default_apps", { limit: defaultAppsLimit }));
      return this.defaultList;
    } catch {
      return null;
    }
  }

  async search(query: string, categories: readonly string[]): Promise<CatalogueApp[]> {
    const q = query.trim();
    const cats = categories.length > 0 ? [...categories].sort() : null;
    const key = searchKey(q, cats);
    const cached = this.searches.get(key);
    if (cached) return cached;
    const found = catalogueApps(
      await this.invoke("search_installed_apps", { query: q, limit: searchLimit, categories: cats }),
    );
    this.searches.set(key, found);
    while (this.searches.size > maxCachedSearches) this.searches.delete(this.searches.keys().next().value!);
    return found;
  }

  get cachedSearches(): number {
    return this.searches.size;
  }

  // The whole catalogue, then (through `withIcons`) the same list with every icon.
  async loadAll(withIcons: (apps: CatalogueApp[]) => void): Promise<CatalogueApp[]> {
    const all = catalogueApps(await this.invoke("get_installed_apps"));
    this.invoke("extract_all_icons").then(
      (answer) => withIcons(catalogueApps(answer)),
      () => {},
    );
    return all;
  }

  // "Retry" after an error: every cache cleared, the catalogue rescanned, the default list
  // fetched again (falling back to the shared default-list request).
  async reset(): Promise<CatalogueApp[]> {
    this.defaultList = null;
    this.searches.clear();
    try {
      await this.invoke("refresh_installed_apps_cache");
      this.defaultList = catalogueApps(await this.invoke("get_default_apps", { limit: defaultAppsLimit }));
      void this.logCatalogueState("rescanned on retry");
      return this.defaultList;
    } catch {
      return this.loadDefault();
    }
  }

  // One log line with the catalogue's caches and the last scan; never throws.
  async logCatalogueState(reason: string): Promise<void> {
    const ask = (command: string, describe: (answer: unknown) => string) =>
      this.invoke(command).then(describe, (error: unknown) => `unavailable (${errorText(error)})`);
    const [stats, scan] = await Promise.all([
      ask("get_installed_apps_cache_stats", cacheStatsText),
      ask("get_installed_apps_scan_diagnostics", scanDiagnosticsText),
    ]);
    await this.invoke("log_message", {
      message: `app picker: ${reason}; installed-apps cache: ${stats}; last scan: ${scan}`,
    }).catch(() => {});
  }
}

// Debounced searches: `request` restarts the wait; only the newest search's outcome arrives.
export class SearchRunner {
  private cancelWait: (() => void) | null = null;
  private sequence = 0;

  constructor(
    private readonly catalogue: AppCatalogue,
    private readonly schedule: Schedule,
    private readonly outcome: (result: { apps: CatalogueApp[]; error: string | null }) => void,
    private readonly searching: (on: boolean) => void,
  ) {}

  request(query: string, categories: readonly string[]): void {
    this.cancel();
    this.cancelWait = this.schedule(searchWaitMs, () => {
      this.cancelWait = null;
      const mine = ++this.sequence;
      this.searching(true);
      this.catalogue.search(query, categories).then(
        (apps) => mine === this.sequence && this.finish({ apps, error: null }),
        (error: unknown) => mine === this.sequence && this.finish({ apps: [], error: errorText(error) }),
      );
    });
  }

  // Nothing to search for any more: a waiting or running search is void.
  cancel(): void {
    this.cancelWait?.();
    this.cancelWait = null;
    if (this.sequence > 0) this.sequence++;
    this.searching(false);
  }

  private finish(result: { apps: CatalogueApp[]; error: string | null }): void {
    this.searching(false);
    this.outcome(result);
  }
}

// After "Load All Apps": the filters and query applied here.
export function filterLocally(
  apps: readonly CatalogueApp[],
  query: string,
  categories: readonly string[],
): CatalogueApp[] {
  const q = query.trim().toLowerCase();
  return apps.filter(
    (a) =>
      (categories.length === 0 || (a.category !== null && categories.includes(a.category))) &&
      (q === "" || a.name.toLowerCase().includes(q) || a.full_path.toLowerCase().includes(q)),
  );
}

export function countsText(count: number, hasQuery: boolean, allLoaded: boolean): string {
  if (hasQuery) return textOf("apFound", { count });
  return textOf(allLoaded ? "apShowingAll" : "apShowing", { count });
}

export const resultsLimited = (rows: number, allLoaded: boolean): boolean => !allLoaded && rows >= defaultAppsLimit;

// The texts of a failed `select_exe_file`.
export function browseFailureText(error: unknown): string {
  const t = errorText(error);
  if (t.includes("split_tunnel_local_drive_required")) return textOf("stAppLocalDriveRequired");
  if (t.toLowerCase().includes("vexa_service")) return textOf("stAppManagedService");
  return textOf("stAppInvalid");
}
