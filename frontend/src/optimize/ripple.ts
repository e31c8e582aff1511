// The ripple of dots behind the optimizing dial: a square grid of dots, each growing and
// brightening in turn with its distance from the centre, so waves run outwards. Pure, for the
// canvas that draws it.

export const rippleGrid = 15;
export const ripplePeriodMs = 1800;
// The delay per unit of distance from the centre (grid cells), in milliseconds.
const delayPerCellMs = 120;
const small = { scale: 0.6, brightness: 0.7 };
const large = { scale: 1.4, brightness: 1.3 };

export interface RippleDot {
  // The dot's centre as fractions of the drawing's width and height.
  x: number;
  y: number;
  // Distance from the centre in grid cells.
  distance: number;
  opacity: number;
}

export function rippleDots(size = rippleGrid): RippleDot[] {
  const mid = (size - 1) / 2;
  return Array.from({ length: size * size }, (_, i) => {
    const column = i % size;
    const row = Math.floor(i / size);
    const distance = Math.hypot(column - mid, row - mid);
    return {
      x: (column + 0.5) / size,
      y: (row + 0.5) / size,
      distance,
      opacity: Math.max(0.15, 1 - distance / (mid * 1.5)),
    };
  });
}

// Eases in and out between two key frames.
const ease = (t: number) => 0.5 - Math.cos(Math.PI * t) / 2;

// A dot's scale and brightness at `timeMs`: small at the start of its period, large halfway.
export function rippleState(distance: number, timeMs: number): { scale: number; brightness: number } {
  const phase = ((((timeMs - distance * delayPerCellMs) / ripplePeriodMs) % 1) + 1) % 1;
  const toward = phase < 0.5 ? ease(phase * 2) : 1 - ease((phase - 0.5) * 2);
  return {
    scale: small.scale + (large.scale - small.scale) * toward,
    brightness: small.brightness + (large.brightness - small.brightness) * toward,
  };
}

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as channels; null for anything else.
export function rgbChannels(colour: string): [number, number, number] | null {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/.exec(colour.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// The colour brightened by `factor` as a CSS brightness filter does: each channel multiplied, capped.
export function brightened([r, g, b]: [number, number, number], factor: number): string {
  const channel = (c: number) => Math.min(255, Math.round(c * factor));
  return `rgb(${channel(r)}, ${channel(g)}, ${channel(b)})`;
}
