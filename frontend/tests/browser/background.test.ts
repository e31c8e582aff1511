// The background behind the main window's pages on the static export against the simulated
// back-end: the section's two forms, own images with their failures and the limit, a picture
// left outside the list, the knit season's end, the dots' drawing rate and pauses, and
// screenshots at 1600×972 in both modes; then own pictures through the real VEXA.exe.
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { userInfo } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import type { BrowserContext, Page } from "playwright-core";
import { describe, expect } from "vitest";
import { hasVexaExe, noVexaReason, recordFigure, repoDir, resultsDir, test } from "./harness";

const prefix = "vexa-simulated-backend:";
const option = (key: string, value: unknown) => ({ [`${prefix}option:${key}`]: JSON.stringify(value) });
const prefs = (doc: Record<string, unknown>) => ({ "vexa-store:background_preferences": JSON.stringify(doc) });
const dialogAnswer = (path: string) => ({ [`${prefix}answer:plugin:dialog|open`]: JSON.stringify(path) });
// Pictures of the export that count as own images (not a built-in picture path).
const ownPicture = (id: string) => `/premium-backgrounds/thumbnails/${id}.webp`;

async function open(
  context: BrowserContext,
  base: string,
  path: string,
  entries: Record<string, string> = {},
): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript((e) => {
    if (sessionStorage.getItem("background-test-seeded")) return;
    sessionStorage.setItem("background-test-seeded", "1");
    for (const [k, v] of Object.entries(e)) localStorage.setItem(k, v);
  }, entries);
  await page.goto(`${base}${path}`);
  return page;
}
const openSection = async (context: BrowserContext, base: string, entries: Record<string, string> = {}) => {
  const page = await open(context, base, "/settings/customization", entries);
  await page.getByRole("heading", { name: "Background" }).waitFor();
  return page;
};
const shot = async (page: Page, name: string) => {
  mkdirSync(resultsDir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  if (name.startsWith("section"))
    await page
      .getByRole("heading", { name: "Background" })
      .evaluate((h) => h.closest("section")!.scrollIntoView({ block: "start" }));
  await page.screenshot({ path: join(resultsDir, `background-${name}-1600x972.png`) });
};
const body = (page: Page) =>
  page.evaluate(() => ({
    active: document.body.getAttribute("data-image-background"),
    url: document.body.style.getPropertyValue("--image-background-url"),
    size: document.body.style.getPropertyValue("--image-background-size"),
    dim: document.body.style.getPropertyValue("--image-background-dim"),
    blur: document.querySelector("[data-background-blur]")?.getAttribute("data-background-blur") ?? null,
    dots: document.querySelector("[data-dot-pattern] canvas") !== null,
  }));
const storedOption = (page: Page, key: string) =>
  page.evaluate((k) => localStorage.getItem(k), `${prefix}option:${key}`);
const logged = (page: Page) =>
  page.evaluate(() => (globalThis as { __VEXA_SIMULATED__?: { log: string[] } }).__VEXA_SIMULATED__?.log ?? []);
const pictures = (page: Page) => page.getByRole("group", { name: "Background image" });
const draws = (page: Page) =>
  page.evaluate(() => Number(document.querySelector<HTMLElement>("[data-dot-pattern]")?.dataset.draws ?? 0));
// Sliders move with the keyboard: Home, then one step right per level.
async function level(page: Page, slider: string, steps: number) {
  const thumb = page.getByRole("slider", { name: slider });
  await thumb.focus();
  await page.keyboard.press("Home");
  for (let i = 0; i < steps; i++) await page.keyboard.press("ArrowRight");
}

describe("background", () => {
  test("a picture puts the body's address, fit, dim and blur in place and the dots go", async ({
    context,
    exportServer,
  }) => {
    const page = await openSection(context, exportServer.url, dialogAnswer(ownPicture("golden-coast")));
    expect((await body(page)).dots).toBe(true);
    await page.getByRole("button", { name: /^Image/ }).click();
    await page.getByRole("button", { name: "Add image" }).click();
    await expect.poll(async () => (await body(page)).active).toBe("active");
    const first = await body(page);
    expect(first.url).toBe(`url("${ownPicture("golden-coast")}")`);
    expect(first.dots).toBe(false);
    expect(await storedOption(page, "backgroundPatternAnimation")).toBe("false");
    expect(
      await pictures(page)
        .getByRole("button", { name: "Golden Coast", exact: true })
        .last()
        .getAttribute("aria-pressed"),
    ).toBe("true");

    await page.getByText("Center", { exact: true }).click();
    await level(page, "Dim", 1);
    await level(page, "Blur", 2);
    await expect.poll(() => body(page)).toMatchObject({ size: "auto", dim: "0.45", blur: "14" });
    await page.getByText("Medium", { exact: true }).waitFor();
    await shot(page, "section-picture-dark");
  });

  test.for([
    ["a file over 10 MB", "file_too_large", "This image is larger than 10 MB. Choose a smaller file."],
    [
      "a text file named x.png",
      "unsupported_image",
      "This file isn't a supported image. Choose a JPG, PNG, WebP, BMP, or GIF file.",
    ],
    ["any other failure", "disk is full", "Failed to set background image. Please try again."],
  ] as const)("%s is refused with its text", async ([, code, text], { context, exportServer }) => {
    const page = await openSection(context, exportServer.url, {
      ...dialogAnswer("C:\\x.png"),
      ...option("useImageBackground", true),
      [`${prefix}fail:copy_background_image`]: code,
    });
    await page.getByRole("button", { name: "Add image" }).click();
    await page.getByRole("alert").filter({ hasText: text }).waitFor();
    expect((await logged(page)).some((l) => l.startsWith("Failed to set background image: ") && l.includes(code))).toBe(
      true,
    );
    expect(await storedOption(page, "backgroundImagePath")).toBeNull();
  });

  test("six own images disable Add image with the limit text", async ({ context, exportServer }) => {
    const ids = ["sunset-spires", "sunken-statue", "cliffside-ruins", "smoke-breach", "storm-sortie", "night-vision"];
    const page = await openSection(context, exportServer.url, {
      ...option("useImageBackground", true),
      ...prefs({ customImages: ids.map((id) => ({ path: ownPicture(id), name: id })) }),
    });
    await page.getByText("You can keep up to 6 of your own images. Remove one to add another.").waitFor();
    expect(await page.getByRole("button", { name: "Add image" }).isDisabled()).toBe(true);
  });

  test("a stray picture shows first, stays after an addition; removing the current one brings the dots back", async ({
    context,
    exportServer,
  }) => {
    const stray = ownPicture("storm-sortie");
    const added = ownPicture("night-vision");
    const page = await openSection(context, exportServer.url, {
      ...option("useImageBackground", true),
      ...option("backgroundImagePath", stray),
      ...dialogAnswer(added),
      ...prefs({ customImages: [{ path: ownPicture("sunken-statue"), name: "Unknown" }] }),
    });
    const own = () =>
      pictures(page)
        .getByRole("button", { name: /^Remove / })
        .evaluateAll((b) => b.map((e) => e.getAttribute("aria-label")));
    await expect.poll(own).toEqual(["Remove Your image", "Remove Unknown"]);
    await page.getByRole("button", { name: "Add image" }).click();
    await expect.poll(own).toEqual(["Remove Night Vision", "Remove Your image", "Remove Unknown"]);
    expect(await storedOption(page, "backgroundImagePath")).toBe(JSON.stringify(added));

    await page.getByRole("button", { name: "Remove Night Vision" }).click();
    await expect.poll(own).toEqual(["Remove Your image", "Remove Unknown"]);
    expect(await storedOption(page, "backgroundImagePath")).toBeNull();
    expect(await storedOption(page, "useImageBackground")).toBe("true");
    await expect.poll(async () => (await body(page)).dots).toBe(true);
    // Not one of the back-end's saved files: still taken off the list.
    await page.getByRole("button", { name: "Remove Unknown" }).click();
    await expect.poll(own).toEqual(["Remove Your image"]);
  });

  test("a knit picture chosen in December is switched off after 1 January", async ({ context, exportServer }) => {
    const page = await context.newPage();
    await page.clock.install({ time: new Date(2026, 11, 20, 12) });
    await page.goto(`${exportServer.url}/settings/customization`);
    await page.getByRole("button", { name: /^Image/ }).click();
    await pictures(page).getByRole("button", { name: "Snowfall Knit" }).click();
    await expect.poll(async () => (await body(page)).active).toBe("active");
    expect(await storedOption(page, "backgroundImagePath")).toBe(
      JSON.stringify("/premium-backgrounds/nordic-sweater.webp"),
    );
    await page.clock.fastForward(14 * 24 * 3600 * 1000);
    await page.evaluate(() => dispatchEvent(new Event("focus")));
    await expect.poll(() => storedOption(page, "useImageBackground")).toBe("false");
    expect(await storedOption(page, "backgroundImagePath")).toBeNull();
  });

  test("under an artwork theme the section adjusts its blur and can keep only its picture", async ({
    context,
    exportServer,
  }) => {
    const page = await openSection(context, exportServer.url, {
      "vexa-store:artwork_style_preferences": JSON.stringify({ themeArtworkId: "smoke-breach" }),
    });
    await page.getByText("Adjust background image blur").waitFor();
    await page.getByText("Smoke Breach · part of this theme").waitFor();
    await shot(page, "section-artwork");
    await page.getByRole("button", { name: "Use background image only" }).click();
    await expect
      .poll(() => page.evaluate(() => document.documentElement.hasAttribute("data-artwork-style")))
      .toBe(false);
    expect(await storedOption(page, "backgroundImagePath")).toBe(
      JSON.stringify("/premium-backgrounds/smoke-breach.webp"),
    );
    expect(await storedOption(page, "useImageBackground")).toBe("true");
    await page.getByText("What sits behind the interface.").waitFor();
  });

  test("fast dots redraw at most 30 times a second, never under reduced motion, and again on a brand change", async ({
    context,
    exportServer,
  }) => {
    const page = await open(context, exportServer.url, "/", {
      ...option("backgroundPatternAnimation", true),
      ...prefs({ speed: "fast" }),
    });
    await page.locator("[data-dot-pattern] canvas").waitFor();
    // One second or more of animation frames counted in the page (a loaded machine gives the last
    // frame late), with the window's length and the redraw times of the frames.
    const second = () =>
      page.evaluate(
        () =>
          new Promise<{ count: number; elapsed: number; times: number[] }>((resolve) => {
            const layer = document.querySelector<HTMLElement>("[data-dot-pattern]")!;
            const start = Number(layer.dataset.draws);
            const times: number[] = [];
            let last = start;
            const began = performance.now();
            const frame = () => {
              const now = Number(layer.dataset.draws);
              if (now !== last) times.push(Number(layer.dataset.drawMs));
              last = now;
              if (performance.now() - began < 1000) requestAnimationFrame(frame);
              else resolve({ count: now - start, elapsed: performance.now() - began, times });
            };
            requestAnimationFrame(frame);
          }),
      );
    const { count, elapsed, times } = await second();
    expect(count).toBeGreaterThan(5);
    // Redraws at least 1000/30 - 1 ms apart, as the pattern spaces them: 31 in a second, more only
    // in a longer window.
    expect(count).toBeLessThanOrEqual(Math.floor(elapsed / (1000 / 30 - 1)) + 1);
    const more = [...times, ...(await second()).times].sort((a, b) => a - b).slice(0, 60);
    recordFigure("dot pattern redraw at 1600x972 (median ms)", more[Math.floor(more.length / 2)]!, "ms");

    await page.emulateMedia({ reducedMotion: "reduce" });
    const before = await draws(page);
    // Twenty animation frames in which a running pattern would have redrawn several times.
    await page.evaluate(
      () =>
        new Promise<void>((resolve) => {
          let left = 20;
          const frame = () => (--left === 0 ? resolve() : requestAnimationFrame(frame));
          requestAnimationFrame(frame);
        }),
    );
    expect(await draws(page)).toBe(before);
    await page.evaluate(() => document.documentElement.setAttribute("data-brand", "red"));
    await expect.poll(() => draws(page)).toBe(before + 1);
  });

  test("screenshots: the home page with dots, with a built-in picture and under an artwork theme, the section in light mode over the picture", async ({
    context,
    exportServer,
  }) => {
    const dots = await open(context, exportServer.url, "/");
    await dots.locator("[data-dot-pattern] canvas").waitFor();
    await shot(dots, "home-dots-dark");
    const picture = await open(context, exportServer.url, "/", {
      ...option("useImageBackground", true),
      ...option("backgroundImagePath", "/premium-backgrounds/golden-coast.webp"),
      "data-theme": "light",
    });
    await expect.poll(async () => (await body(picture)).active).toBe("active");
    await picture.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await shot(picture, "home-picture-light");
    const artwork = await open(context, exportServer.url, "/", {
      "vexa-store:artwork_style_preferences": JSON.stringify({ themeArtworkId: "smoke-breach" }),
    });
    await expect.poll(async () => (await body(artwork)).url).toBe('url("/premium-backgrounds/smoke-breach.webp")');
    await artwork.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await artwork.locator("[data-dot-pattern]").count()).toBe(0);
    // The picture is painted under the style's veil, not only named.
    expect(await artwork.evaluate(() => getComputedStyle(document.body).backgroundImage)).toContain(
      "smoke-breach.webp",
    );
    await shot(artwork, "home-artwork");
    const light = await openSection(context, exportServer.url, { "data-theme": "light" });
    await shot(light, "section-picture-light");
  });
});

// A PNG of one colour (8-bit RGB), so the page has a real picture to decode.
function png(width: number, height: number, rgb: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes: Buffer) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const out = Buffer.alloc(8 + data.length + 4);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const picturesDir = (root: string) => join(root, "drives/C/pictures");
const savedImages = (root: string) => {
  const folder = join(root, "drives/C/Users", userInfo().username, "AppData/Local/VexaDigital/assets");
  return existsSync(folder) ? readdirSync(folder).filter((f) => f.startsWith("background_image_")) : [];
};
const choosePicture = (root: string, file: string) =>
  appendFileSync(join(root, "desktop/dialog_answers.jsonl"), `${JSON.stringify([`C:\\pictures\\${file}`])}\n`);

// This build's release notes count as seen, so their dialog stays closed.
const version =
  /project\(vexa VERSION ([0-9.]+)/.exec(readFileSync(join(repoDir, "CMakeLists.txt"), "utf8"))?.[1] ?? "";

describe.skipIf(!hasVexaExe)(
  `own pictures on the real VEXA.exe${hasVexaExe ? "" : ` (skipped: ${noVexaReason})`}`,
  () => {
    test.override({
      vexaStores: { release_notes: { lastSeenVersion: version } },
      vexaPrepare: async ({}, use) =>
        use((root: string) => {
          mkdirSync(picturesDir(root), { recursive: true });
          writeFileSync(join(picturesDir(root), "dusk_photo.png"), png(320, 200, [200, 90, 40]));
          writeFileSync(
            join(picturesDir(root), "huge.png"),
            Buffer.concat([png(8, 8, [0, 0, 0]), Buffer.alloc(10_485_761)]).subarray(0, 10_485_761),
          );
          writeFileSync(join(picturesDir(root), "x.png"), "just some text\n");
        }),
    });

    test("a PNG on C: becomes the page's picture through its saved copy; the program's refusals toast; removing it deletes the copy", async ({
      vexaApp,
    }) => {
      const { root } = vexaApp;
      const page = await vexaApp.open("/settings/customization", "main");
      await page.getByRole("heading", { name: "Background" }).waitFor();
      await page.getByRole("button", { name: /^Image/ }).click();
      choosePicture(root, "dusk_photo.png");
      await page.getByRole("button", { name: "Add image" }).click();
      await expect.poll(async () => (await body(page)).active).toBe("active");
      const shown = await body(page);
      expect(shown.url).toMatch(/^url\(".*\/asset\/.*background_image_[0-9a-f-]{36}\.png"\)$/);
      expect(shown.dots).toBe(false);
      expect(savedImages(root)).toHaveLength(1);
      const card = pictures(page).getByRole("button", { name: "Dusk Photo", exact: true }).last();
      await expect.poll(() => card.getAttribute("aria-pressed")).toBe("true");
      // The copy loads through the shell's asset scope: the card shows its preview, not the grey box.
      await expect.poll(() => card.locator("[data-image-state]").getAttribute("data-image-state")).toBe("ready");
      await page.getByText("Center", { exact: true }).click();
      await level(page, "Dim", 1);
      await level(page, "Blur", 2);
      await expect.poll(() => body(page)).toMatchObject({ size: "auto", dim: "0.45", blur: "14" });
      await shot(page, "section-own-picture-real");

      for (const [file, text] of [
        ["huge.png", "This image is larger than 10 MB. Choose a smaller file."],
        ["x.png", "This file isn't a supported image. Choose a JPG, PNG, WebP, BMP, or GIF file."],
      ] as const) {
        choosePicture(root, file);
        await page.getByRole("button", { name: "Add image" }).click();
        await page.getByRole("alert").filter({ hasText: text }).waitFor();
      }
      expect(savedImages(root)).toHaveLength(1);

      await page.getByRole("button", { name: "Remove Dusk Photo" }).click();
      await expect.poll(() => savedImages(root).length).toBe(0);
      await expect.poll(async () => (await body(page)).dots).toBe(true);
      expect(vexaApp.log()).toContain(
        "failed to save background image: the chosen file is 10485761 bytes, over the 10485760-byte limit",
      );
    });
  },
);
