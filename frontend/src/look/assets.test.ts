// The checked-in pictures of the catalogue: every background has its picture and thumbnail, WebP
// at the sizes the pages lay out, within their byte limits; the knit art is there.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { backgrounds, families } from "./catalogue";

const publicDir = join(__dirname, "../../public");

// Width and height of a WebP file from its first chunk (lossy, lossless or extended).
function webpSize(data: Buffer): { width: number; height: number } | null {
  if (data.length < 30 || data.toString("latin1", 0, 4) !== "RIFF" || data.toString("latin1", 8, 12) !== "WEBP")
    return null;
  const chunk = data.toString("latin1", 12, 16);
  if (chunk === "VP8 ") {
    if (data[23] !== 0x9d || data[24] !== 0x01 || data[25] !== 0x2a) return null;
    return { width: data.readUInt16LE(26) & 0x3fff, height: data.readUInt16LE(28) & 0x3fff };
  }
  if (chunk === "VP8L") {
    if (data[20] !== 0x2f) return null;
    const bits = data.readUInt32LE(21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (chunk === "VP8X") return { width: data.readUIntLE(24, 3) + 1, height: data.readUIntLE(27, 3) + 1 };
  return null;
}

describe("webp header", () => {
  const riff = (chunk: string, body: number[]) =>
    Buffer.concat([
      Buffer.from("RIFF\0\0\0\0WEBP", "latin1"),
      Buffer.from(chunk, "latin1"),
      Buffer.alloc(4),
      Buffer.from(body),
      Buffer.alloc(8),
    ]);
  test.each([
    ["lossy", riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, 0x80, 0x07, 0x38, 0x04]), { width: 1920, height: 1080 }],
    // 480x270 lossless: (w-1) in 14 bits, then (h-1).
    [
      "lossless",
      riff("VP8L", [0x2f, ...[479 | (269 << 14)].flatMap((v) => [v & 255, (v >> 8) & 255, (v >> 16) & 255, v >>> 24])]),
      { width: 480, height: 270 },
    ],
    ["extended", riff("VP8X", [0, 0, 0, 0, 0x7f, 0x07, 0, 0x37, 0x04, 0]), { width: 1920, height: 1080 }],
    ["not a webp", Buffer.from("\x89PNG\r\n\x1a\n".padEnd(40, "\0"), "latin1"), null],
  ])("%s", (_, data, size) => {
    expect(webpSize(data)).toEqual(size);
  });
});

describe("background pictures", () => {
  test.each(backgrounds.map((b) => [b.id, b] as const))(
    "%s: picture 1920x1080 within 350 KB, thumbnail 480x270 within 25 KB",
    (_, b) => {
      const picture = readFileSync(join(publicDir, b.image));
      const thumbnail = readFileSync(join(publicDir, b.thumbnail));
      expect(webpSize(picture)).toEqual({ width: 1920, height: 1080 });
      expect(webpSize(thumbnail)).toEqual({ width: 480, height: 270 });
      expect(picture.length).toBeLessThanOrEqual(350 * 1024);
      expect(thumbnail.length).toBeLessThanOrEqual(25 * 1024);
    },
  );

  test("the knit family's border and meter art for both modes is shipped", () => {
    const knit = families.find((f) => f.id === "knit")!;
    const art = JSON.stringify(knit).match(/\/artwork-styles\/knit\/[a-z-]+\.svg/g) ?? [];
    expect(new Set(art).size).toBe(4);
    for (const path of art) expect(existsSync(join(publicDir, path)), path).toBe(true);
  });
});
