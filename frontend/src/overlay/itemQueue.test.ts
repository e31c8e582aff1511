import { expect, test } from "vitest";
import type { OverlayItem } from "../contract/overlay";
import { ItemQueue, reordered, type ItemBackend } from "./itemQueue";

const item = (id: number, index: number, label = ""): OverlayItem => ({ id, label, data_source: "Fps", index });

// A back-end that answers when told: each call waits in `calls` until resolved or failed.
function heldBackend(start: OverlayItem[] = []) {
  let stored = start;
  const calls: { name: string; arg: unknown; settle(ok: boolean): void }[] = [];
  const held = (name: string, arg: unknown, apply: () => OverlayItem[]) =>
    new Promise<OverlayItem[]>((resolve, reject) => {
      calls.push({
        name,
        arg,
        settle: (ok) => {
          if (!ok) return reject(new Error(`${name} refused`));
          stored = apply();
          resolve(stored);
        },
      });
    });
  const backend: ItemBackend = {
    add: (i) => held("add", i, () => [...stored, i]),
    update: (i) => held("update", i, () => stored.map((s) => (s.id === i.id ? i : s))),
    remove: (id) => held("remove", id, () => stored.filter((s) => s.id !== id)),
    reorder: (ids) =>
      held("reorder", ids, () => ids.map((id, index) => ({ ...stored.find((s) => s.id === id)!, index }))),
  };
  // Settles the oldest waiting call once the queue has made it.
  const next = async (ok = true) => {
    await expect.poll(() => calls.length).toBeGreaterThan(0);
    const call = calls.shift()!;
    call.settle(ok);
    return call;
  };
  return { backend, next, calls };
}

test("three quick adds get indices 0, 1, 2 in click order, each built when its turn comes", async () => {
  const { backend, next } = heldBackend();
  let id = 10;
  const answered: string[] = [];
  const queue = new ItemQueue(backend, [], { newId: () => id++, onAnswer: (k) => answered.push(k) });
  const done = [queue.add(), queue.add(), queue.add()];
  const sent = [await next(), await next(), await next()];
  expect(sent.map((c) => c.arg)).toEqual([item(10, 0), item(11, 1), item(12, 2)]);
  expect(await Promise.all(done)).toEqual(["done", "done", "done"]);
  expect(queue.snapshot().items.map((i) => [i.id, i.index])).toEqual([
    [10, 0],
    [11, 1],
    [12, 2],
  ]);
  expect(answered).toEqual(["add", "add", "add"]);
  expect(queue.snapshot().busy).toBe(false);
});

test("an update of an item removed by an earlier command is skipped; a failure does not stop the queue", async () => {
  const { backend, next, calls } = heldBackend([item(1, 0), item(2, 1)]);
  const failures: string[] = [];
  const queue = new ItemQueue(backend, [item(1, 0), item(2, 1)], {
    newId: () => 3,
    onFailure: (k) => failures.push(k),
  });
  const removal = queue.remove(1);
  const update = queue.update(1, { label: "gone" });
  const refused = queue.update(2, { label: "x" });
  const add = queue.add();
  expect((await next()).name).toBe("remove");
  expect(await removal).toBe("done");
  expect(await update).toBe("skipped");
  expect((await next(false)).arg).toEqual(item(2, 1, "x"));
  expect(await refused).toBe("failed");
  expect((await next()).arg).toEqual(item(3, 1));
  expect(await add).toBe("done");
  expect(calls).toHaveLength(0);
  expect(failures).toEqual(["update"]);
  expect(queue.snapshot().items.map((i) => i.id)).toEqual([2, 3]);
});

test("dropping the last item on the first gives it index 0 and shifts the others", () => {
  expect(reordered([item(1, 0), item(2, 1), item(3, 2)], 3, 1)).toEqual([item(3, 0), item(1, 1), item(2, 2)]);
  expect(reordered([item(2, 5), item(1, 2)], 1, 2)).toEqual([item(2, 0), item(1, 1)]);
  expect(reordered([item(1, 0)], 1, 1)).toBeNull();
  expect(reordered([item(1, 0)], 1, 9)).toBeNull();
});

test("a drop shows at once, sends all ids, and a refusal restores the last confirmed list", async () => {
  const start = [item(1, 0), item(2, 1), item(3, 2)];
  const { backend, next } = heldBackend(start);
  const queue = new ItemQueue(backend, start, { newId: () => 0 });
  const drop = queue.drop(3, 1);
  expect(queue.snapshot().items.map((i) => i.id)).toEqual([3, 1, 2]);
  expect((await next(false)).arg).toEqual([3, 1, 2]);
  expect(await drop).toBe("failed");
  expect(queue.snapshot().items).toEqual(start);
  const again = queue.drop(3, 1);
  await next(true);
  expect(await again).toBe("done");
  expect(queue.snapshot().items.map((i) => [i.id, i.index])).toEqual([
    [3, 0],
    [1, 1],
    [2, 2],
  ]);
});

test("the stored list is followed only while nothing is in flight", async () => {
  const { backend, next } = heldBackend();
  const queue = new ItemQueue(backend, [], { newId: () => 5 });
  const add = queue.add();
  queue.follow([item(9, 0)]);
  expect(queue.snapshot().items).toEqual([]);
  await next();
  await add;
  expect(queue.snapshot().items).toEqual([item(5, 0)]);
  queue.follow([item(7, 1), item(6, 0)]);
  expect(queue.snapshot().items.map((i) => i.id)).toEqual([6, 7]);
});
