import { compileMessage } from "@lingui/message-utils/compileMessage";
import { afterEach, describe, expect, test, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import {
  activate,
  activateForOption,
  activateSystemLanguage,
  i18n,
  languageLabel,
  preloadCatalogue,
  systemLanguageOption,
  translate,
} from "./catalogue";

describe("catalogue", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  const system: [string, string, string | null][] = [
    ["pt-BR", "en", "system language not supported! pt"],
    ["zh-CN", "zh", null],
    ["ar-SA", "ar", null],
    ["DE", "de", null],
  ];
  test.each(system)("system language %s activates %s", async (locale, code, warning) => {
    installFakeBridge().answer("get_language", () => locale);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await activateSystemLanguage();
    expect(i18n.locale).toBe(code);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalled();
  });

  test("a system language that cannot be read leaves English active and its failure with the caller", async () => {
    await activate("de");
    const refusal = new Error("The parameter is incorrect. (0x80070057)");
    installFakeBridge().answer("get_language", () => {
      throw refusal;
    });
    await expect(activateSystemLanguage()).rejects.toBe(refusal);
    expect(i18n.locale).toBe("en");
  });

  test("a display name activates its language; an unknown one activates nothing", async () => {
    await activate("en");
    expect(await activateForOption("Česky")).toBe(true);
    expect(i18n.locale).toBe("cs");
    expect(await activateForOption("Klingon")).toBe(false);
    expect(i18n.locale).toBe("cs");
    // The stored value of earlier versions and the name the choice shows both name Czech.
    await activate("en");
    expect(await activateForOption("Čeština")).toBe(true);
    expect(i18n.locale).toBe("cs");
    expect(languageLabel("Česky")).toBe("Čeština");
    expect(languageLabel(systemLanguageOption)).toBe(systemLanguageOption);
  });

  test("plural forms: exact numbers first, then the language's category, # as the number", async () => {
    const message = "{count, plural, =0 {no games} one {# game} few {# hry} many {# her} other {# games}}";
    const messages = { games: compileMessage(message) };
    preloadCatalogue("en", messages);
    preloadCatalogue("cs", messages);
    await activate("en");
    expect(translate("games", { count: 0 })).toBe("no games");
    expect(translate("games", { count: 2 })).toBe("2 games");
    await activate("cs");
    expect(translate("games", { count: 3 })).toBe("3 hry");
    expect(translate("games", { count: 1000 })).toBe("1\u00a0000 games");
  });

  test("a missing id shows the id; escapes become characters", async () => {
    preloadCatalogue("en", { escaped: compileMessage("a\\u00e9b\\x41") });
    await activate("en");
    expect(translate("Qx_9zz")).toBe("Qx_9zz");
    expect(translate("escaped")).toBe("aébA");
  });

  test("dates use the language, with the styles of the catalogue", async () => {
    await activate("de");
    const d = new Date(Date.UTC(2026, 0, 5, 12));
    expect(i18n.date(d)).toBe("5. Jan. 2026");
    expect(i18n.date(d, "full" as never)).toBe("Montag, 5. Januar 2026");
  });
});
