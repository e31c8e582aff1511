import { describe, expect, it } from "vitest";
import { cleanBackgroundPreferences } from "./preferences";
import { canAddImage, cssUrl, motionWrites, outOfSeason, pictureSource, shownImages, strayPicture } from "./rules";

describe("background preferences cleaning", () => {
  it("replaces unknown levels and drops empty and repeated paths", () => {
    expect(
      cleanBackgroundPreferences({
        speed: "turbo",
        imageDim: "max",
        imageBlur: 3,
        customImages: [
          { path: "C:\\a.png", name: "" },
          { path: "" },
          { name: "x" },
          { path: "C:\\a.png", name: "Again" },
          { path: "C:\\b.png", name: "B" },
          7,
        ],
      }),
    ).toEqual({
      speed: "normal",
      imageDim: "strong",
      imageBlur: "off",
      customImages: [
        { path: "C:\\a.png", name: null },
        { path: "C:\\b.png", name: "B" },
      ],
    });
  });
  it("keeps valid values", () => {
    expect(
      cleanBackgroundPreferences({ speed: "fast", imageDim: "off", imageBlur: "strong", customImages: [] }),
    ).toMatchObject({
      speed: "fast",
      imageDim: "off",
      imageBlur: "strong",
    });
  });
});

describe("motion", () => {
  it.each([
    ["still", null, false],
    ["slow", "slow", true],
    ["fast", "fast", true],
  ] as const)("%s writes speed %s and animation %s", (motion, speed, animated) => {
    expect(motionWrites(motion)).toEqual({ speed, backgroundPatternAnimation: animated });
  });
});

describe("stray picture and limit", () => {
  const six = Array.from({ length: 6 }, (_, i) => ({ path: `C:\\img${i}.png`, name: null }));
  it.each([
    ["an unlisted own path", "D:\\old.jpg", [], "D:\\old.jpg"],
    ["a listed path", "C:\\img0.png", six, null],
    ["a built-in path", "/premium-backgrounds/smoke-breach.webp", [], null],
    ["no picture", null, [], null],
  ] as const)("%s", (_, path, list, stray) => {
    expect(strayPicture(path, list)).toBe(stray);
  });
  it("shows the stray picture first and counts it toward the limit", () => {
    const five = six.slice(0, 5);
    expect(shownImages("D:\\old.jpg", five)[0]).toEqual({ path: "D:\\old.jpg", name: null });
    expect(canAddImage(null, five)).toBe(true);
    expect(canAddImage("D:\\old.jpg", five)).toBe(false);
    expect(canAddImage(null, six)).toBe(false);
  });
});

describe("picture source", () => {
  const december = new Date(2026, 11, 20);
  const january = new Date(2027, 0, 2);
  const knit = "/premium-backgrounds/nordic-sweater.webp";
  it("drops a seasonal picture out of its season", () => {
    expect(outOfSeason(knit, december)).toBe(false);
    expect(outOfSeason(knit, january)).toBe(true);
    expect(pictureSource(null, knit, "contain", january).source).toBeNull();
    expect(pictureSource(null, knit, "contain", december)).toEqual({ source: knit, size: "contain", builtIn: true });
  });
  it("uses the artwork's picture, covering, under an artwork theme", () => {
    const artwork = {
      id: "smoke-breach",
      title: "Smoke Breach",
      family: "tactical",
      season: null,
      image: "/premium-backgrounds/smoke-breach.webp",
      thumbnail: "",
    } as const;
    expect(pictureSource(artwork, "C:\\a.png", "auto", december)).toEqual({
      source: artwork.image,
      size: "cover",
      builtIn: true,
    });
  });
});

describe("CSS address", () => {
  it("keeps a path holding a quote and a parenthesis inside the string", () => {
    expect(cssUrl('http://x/asset/a")b\\c\nd')).toBe('url("http://x/asset/a\\")b\\\\c\\a d")');
  });
});
