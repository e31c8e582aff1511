// The personalise store's batches: a category reset, an undo in the review, or reset all. A batch
// waits for the single writes in flight, reads the whole status, writes the changed settings
// back to their defaults in one call, and says what it did.
import { errorText } from "../shell/bridge/errors";
import { textOf } from "../shell/kit/texts";
import { allItems, categoryById, itemOf, needsExplorerRestart, type Item } from "./catalogue";
import { customizeErrorText } from "./errors";
import { isChanged, isVisible, itemLabel, sectionsOfKeys, valueOf, visibleItems, type Status } from "./rules";
import type { BatchScope, StoreCore } from "./storeCore";
import type { StoreLoads } from "./storeLoads";

interface ApplyResult {
  applied: number;
  failed: { key: string; error: string }[];
  explorerRestarted: boolean;
}

function applyResultOf(v: unknown): ApplyResult | null {
  if (typeof v !== "object" || v === null) return null;
  const r = v as Record<string, unknown>;
  if (typeof r.applied !== "number" || typeof r.explorerRestarted !== "boolean" || !Array.isArray(r.failed))
    return null;
  const failed: ApplyResult["failed"] = [];
  for (const f of r.failed) {
    if (typeof f !== "object" || f === null) return null;
    const { key, error } = f as Record<string, unknown>;
    if (typeof key !== "string" || typeof error !== "string") return null;
    failed.push({ key, error });
  }
  return { applied: r.applied, failed, explorerRestarted: r.explorerRestarted };
}

export function createBatches(core: StoreCore, loads: StoreLoads): (scope: BatchScope) => Promise<void> {
  const { deps, get, set, singleWrites, markEdited, setValue } = core;
  const { readWhole, readSectionsNow } = loads;

  function scopeItems(scope: BatchScope, status: Status): Item[] {
    if (scope.kind === "all") return allItems.filter((i) => isVisible(i, status));
    if (scope.kind === "setting") {
      const item = itemOf(scope.key);
      return item && isVisible(item, status) ? [item] : [];
    }
    const category = categoryById(scope.id);
    return category ? visibleItems(category, status) : [];
  }

  const scopeTexts = (scope: BatchScope) => {
    if (scope.kind === "category")
      return { nothing: textOf("pzBatchNothingCategory"), done: textOf("pzBatchDoneCategory") };
    if (scope.kind === "all") return { nothing: textOf("pzBatchNothingAll"), done: textOf("pzBatchDoneAll") };
    const item = itemOf(scope.key);
    return {
      nothing: textOf("pzBatchNothingSetting"),
      done: textOf("pzBatchDoneSetting", { 0: item ? itemLabel(item) : scope.key }),
    };
  };

  async function runBatch(scope: BatchScope): Promise<void> {
    if (get().batch) return;
    set({ batch: true });
    try {
      await Promise.allSettled([...singleWrites]);
      await readWhole();
      const { status, defaults } = get();
      if (!status) throw "missing_defaults";
      if (!defaults) throw "missing_defaults";
      const texts = scopeTexts(scope);
      const changes: Record<string, unknown>[] = [];
      const items: Item[] = [];
      for (const item of scopeItems(scope, status)) {
        if (!isChanged(item.key, status, defaults)) continue;
        const target = valueOf(defaults, item.key);
        if (item.kind === "bool" && typeof target === "boolean")
          changes.push({ kind: "bool", key: item.key, enabled: target });
        else if (item.kind === "choice" && typeof target === "number")
          changes.push({ kind: "choice", key: item.key, value: target });
        else continue;
        items.push(item);
      }
      if (changes.length === 0) {
        deps.notify("success", texts.nothing);
        return;
      }
      const before = new Map(items.map((i) => [i.key, valueOf(status, i.key) ?? null]));
      for (const item of items) {
        markEdited(item.key);
        setValue(item.key, valueOf(defaults, item.key) ?? null);
      }
      let result: ApplyResult;
      try {
        const answer = await deps.invoke("apply_windows_customize_changes", {
          changes,
          powerPlanId: status.power.planId,
        });
        const r = applyResultOf(answer);
        if (!r) throw new Error(`unexpected answer: ${JSON.stringify(answer)}`);
        result = r;
      } catch (e) {
        const error = errorText(e);
        result = { applied: 0, failed: items.map((i) => ({ key: i.key, error })), explorerRestarted: false };
      }
      for (const f of result.failed) deps.log(`skipped Windows customize ${f.key} while applying a batch: ${f.error}`);
      try {
        await readSectionsNow(sectionsOfKeys(items.map((i) => i.key)));
      } catch (e) {
        deps.log(`failed to read Windows customize settings back after a batch: ${errorText(e)}`);
        for (const f of result.failed) if (before.has(f.key)) setValue(f.key, before.get(f.key)!);
      }
      const failedKeys = new Set(result.failed.map((f) => f.key));
      const allDenied = result.failed.length > 0 && result.failed.every((f) => f.error === "access_denied");
      if (result.failed.length === 0) deps.notify("success", texts.done);
      else if (items.every((i) => failedKeys.has(i.key)))
        deps.notify("error", textOf(allDenied ? "pzBatchBlocked" : "pzBatchFailed"));
      else {
        const names: string[] = [];
        for (const f of result.failed) {
          const item = itemOf(f.key);
          const label = item ? itemLabel(item) : f.key;
          if (!names.includes(label)) names.push(label);
        }
        const partial = textOf("pzBatchPartial", { names: names.join(", ") });
        deps.notify("warning", allDenied ? `${partial} ${textOf("pzBatchPartialBlocked")}` : partial);
      }
      if (result.explorerRestarted) set({ restartNeeded: false });
      else if (items.some((i) => !failedKeys.has(i.key) && needsExplorerRestart(i.key))) set({ restartNeeded: true });
    } catch (e) {
      deps.log(`failed to restore Windows defaults: ${errorText(e)}`);
      deps.notify("error", customizeErrorText(e));
    } finally {
      set({ batch: false });
    }
  }

  return runBatch;
}
