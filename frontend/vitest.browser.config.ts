import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Test files run side by side, one per four cores (two at least, four at most): each drives a
// chromium and often a whole program with its service, and spends most of its time waiting for
// them, so even two cores keep two files busy. VEXA_BROWSER_JOBS sets the number (1: one file
// after another).
const jobs = Number(process.env.VEXA_BROWSER_JOBS) || Math.max(2, Math.min(4, Math.floor(availableParallelism() / 4)));

// Browser tests on the static export (and on the real program once it is built).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    // The real program's own WebKitGTK windows (vexa_gtk_*.test.ts) run when VEXA_GTK_TESTS=1, in a
    // step of their own after the others (scripts/test-frontend --gtk, as scripts/test runs it): each
    // starts a private X server, WebKit's WebDriver and the program with its service.
    exclude: process.env.VEXA_GTK_TESTS === "1" ? [] : ["tests/browser/vexa_gtk_*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: jobs > 1,
    maxWorkers: jobs,
    // A loaded machine may take seconds to show what a step caused: polls wait up to 15 s.
    expect: { poll: { timeout: 15000 } },
    globalSetup: ["tests/browser/figures.ts"],
  },
});
