import { defineConfig } from "vitest/config";

// Browser tests on the static export (and on the real program once it is built).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    globalSetup: ["tests/browser/figures.ts"],
  },
});
