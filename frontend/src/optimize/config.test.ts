import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import {
  configurationCountLine,
  debloatCatalogue,
  debloatDisplayName,
  effectiveServices,
  emptyConfig,
  isCaseOneCpu,
  presetConfig,
  serviceCategories,
} from "./config";

describe("presets", () => {
  test("Recommended on a 7950X3D turns Game Bar on and the Ultimate Power Plan off", () => {
    const caseOne = isCaseOneCpu("AMD Ryzen 9 7950X3D 16-Core Processor");
    expect(caseOne).toBe(true);
    const config = presetConfig(1, caseOne);
    expect(config.game_mode_dvr_enabled).toBe(true);
    expect(config.custom_power_plan_enabled).toBe(false);
    expect(isCaseOneCpu("AMD Ryzen 9 7950X 16-Core Processor")).toBe(false);
    expect(presetConfig(1, false).custom_power_plan_enabled).toBe(true);
  });

  test("each preset's distinguishing settings", () => {
    const essentials = presetConfig(0, false);
    expect(essentials.debloat).toHaveLength(19);
    expect(essentials.debloat.every((n) => debloatCatalogue.includes(n))).toBe(true);
    expect(essentials.services.WinRM).toBe(false);
    expect(essentials.services.ALG).toBeNull();
    expect(presetConfig(3, true)).toEqual(emptyConfig());
    const max = presetConfig(2, false);
    expect(max.timer_coalescing_enabled).toBe(true);
    expect([max.priority_separation, max.system_responsiveness, max.game_priority, max.background_priority]).toEqual([
      42, 0, 6, 1,
    ]);
    expect(presetConfig(1, false).timer_coalescing_enabled).toBeNull();
    expect(presetConfig(4, false).system_responsiveness).toBe(10);
    expect(presetConfig(1, false).services.ALG).toBeNull();
    expect(presetConfig(1, false).services.Themes).toBe(false);
  });
});

describe("effective services", () => {
  test("category choices fill every service and the configuration's own entries win", () => {
    const services = effectiveServices(
      {
        applicationAndSystemSupport: "skip",
        multiMediaAndUserExperience: "bogus",
        networkAndConnectivity: "optimized",
        securityAndMaintenance: "skip",
        systemAndDeviceManagement: "skip",
      },
      { WinRM: true },
    );
    const network = serviceCategories.find((c) => c.key === "networkAndConnectivity")!.services;
    expect(services.WinRM).toBe(true);
    for (const name of network) if (name !== "WinRM") expect(services[name]).toBe(false);
    for (const category of serviceCategories)
      if (category.key !== "networkAndConnectivity")
        for (const name of category.services) expect(services[name]).toBeNull();
    expect(services["BcastDVRUserService_*"]).toBeNull();
  });

  // The back-end's catalogues as contract_fixtures.exe writes them: the pages list exactly those
  // names, in those groups and that order.
  test("the service groups and the debloat list are the back-end's catalogues", () => {
    const fixtures = join(__dirname, "..", "contract", "fixtures");
    const services = JSON.parse(readFileSync(join(fixtures, "service_catalogue.json"), "utf8")) as Record<
      string,
      string[]
    >;
    expect(serviceCategories.map((c) => c.key)).toEqual(Object.keys(services));
    for (const category of serviceCategories) expect(category.services).toEqual(services[category.key]);
    const names = serviceCategories.flatMap((c) => c.services);
    expect(names).toHaveLength(261);
    expect(new Set(names).size).toBe(names.length);
    expect(serviceCategories.map((c) => c.services.length)).toEqual([198, 9, 16, 16, 22]);
    expect(serviceCategories.find((c) => c.key === "networkAndConnectivity")!.services).toContain("WinRM");
    expect(serviceCategories.find((c) => c.key === "systemAndDeviceManagement")!.services).toContain("SysMain");
    expect(debloatCatalogue).toEqual(JSON.parse(readFileSync(join(fixtures, "debloat_catalogue.json"), "utf8")));
    expect(debloatCatalogue).toHaveLength(40);
  });
});

test.each([
  ["Microsoft.BingFinance", "Bing Finance"],
  ["Microsoft.MixedReality.Portal", "Mixed Reality.Portal"],
  ["Candy Crush", "Candy Crush"],
  ["Microsoft.windowsAlarms", "Windows Alarms"],
])("display name of %s", (name, shown) => expect(debloatDisplayName(name)).toBe(shown));

test("the configuration count line counts non-null services and tweaks", () => {
  const config = {
    ...emptyConfig(),
    debloat: ["a", "b"],
    services: { A: false, B: null },
    priority_separation: 38,
    hags_enabled: true,
  };
  expect(configurationCountLine(config)).toBe(
    "[UI] Optimizer configuration: debloat.count=2 scheduler.count=0 services.configured=1 tweaks.configured=2",
  );
});
