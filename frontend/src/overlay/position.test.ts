import { expect, test } from "vitest";
import { arrowMove, pointIn, snapPosition } from "./position";

test.each([
  [[0, 0], "ArrowLeft", false, [0, 0]],
  [[0, 0], "ArrowUp", false, [0, 0]],
  [[1, 1], "ArrowRight", false, [1, 1]],
  [[1, 0.98], "ArrowDown", false, [1, 1]],
  [[0.05, 0], "ArrowRight", false, [0.1, 0]],
  [[0.02, 0.5], "ArrowLeft", false, [0, 0.5]],
  [[0.3, 0.7], "ArrowRight", true, [1, 1]],
  [[0.3, 0.4], "ArrowUp", true, [0, 0]],
  [[0.6, 0.4], "ArrowLeft", true, [0, 0]],
])("from %o, %s (snapping %o) goes to %o", (from, key, snap, to) => {
  expect(arrowMove(from as [number, number], key, snap)).toEqual(to);
});

test("other keys move nothing; two steps from 0 land exactly on 0.1", () => {
  expect(arrowMove([0.5, 0.5], "Enter", false)).toBeNull();
  const once = arrowMove([0, 0], "ArrowRight", false)!;
  expect(arrowMove(once, "ArrowRight", false)).toEqual([0.1, 0]);
});

test.each([
  [
    [0.49, 0.5],
    [0, 1],
  ],
  [
    [0.5, 0.49],
    [1, 0],
  ],
  [
    [0, 1],
    [0, 1],
  ],
])("snapping %o gives %o", (from, to) => {
  expect(snapPosition(from as [number, number])).toEqual(to);
});

test("a pointer outside the box is held at its edges", () => {
  const box = { left: 100, top: 50, width: 160, height: 90 };
  expect(pointIn(box, 180, 95, false)).toEqual([0.5, 0.5]);
  expect(pointIn(box, 0, 500, false)).toEqual([0, 1]);
  expect(pointIn(box, 170, 60, true)).toEqual([0, 0]);
});
