// The overlay's anchor point: a pair of fractions 0..1 of the monitor.
export type Position = readonly [number, number];

export const arrowStep = 0.05;

// Held within 0..1 and freed of the float noise that repeated steps gather.
export const clampUnit = (v: number): number => Math.round(Math.min(1, Math.max(0, v)) * 1e6) / 1e6;

export const snapUnit = (v: number): number => (v < 0.5 ? 0 : 1);

export const snapPosition = ([x, y]: Position): Position => [snapUnit(x), snapUnit(y)];

const directions: Record<string, [number, number]> = {
  ArrowLeft: [-1, 0],
  ArrowRight: [1, 0],
  ArrowUp: [0, -1],
  ArrowDown: [0, 1],
};

// The position an arrow key leads to, or null for another key. With snapping the marker jumps to
// the corner on that side.
export function arrowMove([x, y]: Position, key: string, snap: boolean): Position | null {
  const d = directions[key];
  if (!d) return null;
  const next: Position = [clampUnit(x + d[0] * arrowStep), clampUnit(y + d[1] * arrowStep)];
  if (!snap) return next;
  return [d[0] === 0 ? snapUnit(x) : d[0] < 0 ? 0 : 1, d[1] === 0 ? snapUnit(y) : d[1] < 0 ? 0 : 1];
}

// The point of a pointer in a box, as fractions held within 0..1.
export function pointIn(
  box: { left: number; top: number; width: number; height: number },
  clientX: number,
  clientY: number,
  snap: boolean,
): Position {
  const p: Position = [
    clampUnit(box.width > 0 ? (clientX - box.left) / box.width : 0),
    clampUnit(box.height > 0 ? (clientY - box.top) / box.height : 0),
  ];
  return snap ? snapPosition(p) : p;
}

export function isPosition(v: unknown): v is Position {
  return Array.isArray(v) && v.length === 2 && v.every((n) => typeof n === "number" && Number.isFinite(n));
}
