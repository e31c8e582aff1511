import { defineConfig } from "vitest/config";

// Browser tests on the static export (and on the real program once it is built).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    // A loaded machine may take seconds to show what a step caused: polls wait up to 15 s.
    expect: { poll: { timeout: 15000 } },
    globalSetup: ["tests/browser/figures.ts"],
  },
});
