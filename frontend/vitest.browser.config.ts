import { defineConfig } from "vitest/config";

// Browser tests on the static export (and on the real program once it is built).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    // A failed browser test runs once more before it counts: the error-dialog test has failed about
    // one run in three when a window-focus clean-up raced the option store's start-up error.
    retry: 1,
    globalSetup: ["tests/browser/figures.ts"],
  },
});
