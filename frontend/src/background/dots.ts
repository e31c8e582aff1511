// The dot pattern's arithmetic and drawing: a 7.5 px grid of 2 px dots that thins out towards the
// canvas edges, still (one opacity per dot) or flickering (dots grouped per 128 px cell, each
// group easing between dark and lit on its own rhythm).

export const pitch = 7.5;
export const dotSize = 2;
export const cellSize = 128;
export const groupsPerCell = 16;
export const bands = 4;
export const maxPixelRatio = 1.5;
export const maxRedrawsPerSecond = 30;
export const crossfadeEveryMs = 9000;
export const crossfadeOverMs = 4800;

// A 32-bit integer hash of a grid position and a seed, in [0, 1).
export function hash(i: number, j: number, s: number): number {
  let n = Math.imul(i, 0x165667b1) ^ Math.imul(j, 0x27d4eb2f) ^ s;
  n = Math.imul(n ^ (n >>> 13), 0x4bf19f61);
  n ^= n >>> 16;
  return (n >>> 0) / 4294967296;
}

// A second, independent mix for group choices and per-group numbers.
export function mix(a: number, b: number, c: number): number {
  let n = (Math.imul(a, 0x9e3779b1) + Math.imul(b, 0x85ebca77) + Math.imul(c, 0xc2b2ae3d)) | 0;
  n = Math.imul(n ^ (n >>> 15), 0x2c1b3c6d);
  n = Math.imul(n ^ (n >>> 12), 0x297a2d39);
  n ^= n >>> 15;
  return (n >>> 0) / 4294967296;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// The largest hash a dot may have to be drawn, `d` px from the nearest canvas edge.
export const threshold = (d: number) => 0.425 * (0.08 + 0.92 * clamp01(d / 48));
export const dotOpacity = (i: number, j: number, seed: number) => (0.3 + 0.7 * hash(i, j, seed + 1)) * 0.85;
export const bandOpacity = (band: number) => (0.3 + ((band + 0.5) / bands) * 0.7) * 0.85;

export const smoothstep = (f: number) => f * f * (3 - 2 * f);

// A group's brightness at phase step k: dark on even steps, lit on odd ones.
export const flickerLevel = (k: number, seed: number) => (k % 2 === 0 ? 0 : 0.85 + 0.15 * mix(seed, k, 7));

export function flickerBrightness(phase: number, seed: number): number {
  const k = Math.floor(phase);
  return flickerLevel(k, seed) + (flickerLevel(k + 1, seed) - flickerLevel(k, seed)) * smoothstep(phase - k);
}

export interface Group {
  opacity: number;
  offset: number;
  duration: number;
  seed: number;
}

export interface Layout {
  width: number;
  height: number;
  // Per dot: its pixel origin (CSS px) and its group, or its still opacity.
  x: Float32Array;
  y: Float32Array;
  opacity: Float32Array;
  group: Int32Array;
  groups: Group[];
}

// The dots of a canvas of CSS size width × height.
export function layoutDots(width: number, height: number, seed: number): Layout {
  const xs: number[] = [];
  const ys: number[] = [];
  const ops: number[] = [];
  const gs: number[] = [];
  const groups: Group[] = [];
  const groupIndex = new Map<number, number>();
  const columns = Math.ceil(width / cellSize);
  for (let j = 0; pitch * j + 1 + dotSize <= height; j++) {
    for (let i = 0; pitch * i + 1 + dotSize <= width; i++) {
      const x = pitch * i + 1;
      const y = pitch * j + 1;
      const cx = x + dotSize / 2;
      const cy = y + dotSize / 2;
      const d = Math.min(cx, cy, width - cx, height - cy);
      if (hash(i, j, seed) > threshold(d)) continue;
      const opHash = hash(i, j, seed + 1);
      const band = Math.min(bands - 1, Math.floor(bands * opHash));
      const cell = Math.floor(cy / cellSize) * columns + Math.floor(cx / cellSize);
      const g = Math.floor(mix(i, j, seed) * groupsPerCell);
      const key = (cell * groupsPerCell + g) * bands + band;
      let index = groupIndex.get(key);
      if (index === undefined) {
        index = groups.length;
        groupIndex.set(key, index);
        const r = mix(key, seed, 3);
        groups.push({
          opacity: bandOpacity(band),
          offset: 2 * mix(key, seed, 1),
          duration: 1200 * (0.8 + 0.4 * r),
          seed: (mix(key, seed, 5) * 4294967296) | 0,
        });
      }
      xs.push(x);
      ys.push(y);
      ops.push((0.3 + 0.7 * opHash) * 0.85);
      gs.push(index);
    }
  }
  return {
    width,
    height,
    x: Float32Array.from(xs),
    y: Float32Array.from(ys),
    opacity: Float32Array.from(ops),
    group: Int32Array.from(gs),
    groups,
  };
}

// Each group's alpha at animation time t (ms); null draws the still pattern.
export function groupAlphas(layout: Layout, t: number): Float32Array {
  const out = new Float32Array(layout.groups.length);
  layout.groups.forEach((g, n) => (out[n] = g.opacity * flickerBrightness(t / g.duration + g.offset, g.seed)));
  return out;
}

// Draws the dots into RGBA pixels of a canvas `ratio` times the CSS size: each dot a square of
// dotSize × ratio device pixels with softened corners, in colour rgb.
export function paint(
  pixels: Uint8ClampedArray,
  deviceWidth: number,
  layout: Layout,
  ratio: number,
  rgb: [number, number, number],
  alphas: Float32Array | null,
): void {
  pixels.fill(0);
  const side = Math.max(1, Math.round(dotSize * ratio));
  const deviceHeight = pixels.length / 4 / deviceWidth;
  const [r, g, b] = rgb;
  for (let n = 0; n < layout.x.length; n++) {
    const a = alphas ? alphas[layout.group[n]!]! : layout.opacity[n]!;
    if (a <= 0.004) continue;
    const x0 = Math.round(layout.x[n]! * ratio);
    const y0 = Math.round(layout.y[n]! * ratio);
    for (let dy = 0; dy < side; dy++) {
      const y = y0 + dy;
      if (y >= deviceHeight) break;
      let row = (y * deviceWidth + x0) * 4;
      for (let dx = 0; dx < side; dx++, row += 4) {
        if (x0 + dx >= deviceWidth) break;
        const corner = (dx === 0 || dx === side - 1) && (dy === 0 || dy === side - 1) && side > 2;
        pixels[row] = r;
        pixels[row + 1] = g;
        pixels[row + 2] = b;
        pixels[row + 3] = 255 * a * (corner ? 0.55 : 1);
      }
    }
  }
}
