import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// The tests live in tests/ui; packages resolve from this folder's node_modules.
const testsDir = resolve(import.meta.dirname, "../tests/ui");
const nm = (p: string) => resolve(import.meta.dirname, "node_modules", p);

export default defineConfig({
  resolve: { alias: { "playwright-core": nm("playwright-core") } },
  server: { fs: { allow: [import.meta.dirname, testsDir] } },
  test: {
    projects: [
      {
        extends: true,
        test: { name: "unit", dir: testsDir, include: ["unit/**/*.test.ts", "service/**/*.test.ts"], environment: "node" },
      },
      {
        extends: true,
        test: {
          name: "browser",
          dir: testsDir,
          include: ["browser/**/*.test.ts"],
          environment: "node",
          testTimeout: 60000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
      {
        extends: true,
        test: {
          name: "plugin",
          dir: testsDir,
          include: ["plugin/**/*.test.ts"],
          environment: "node",
          testTimeout: 180000,
          hookTimeout: 120000,
          fileParallelism: false,
        },
      },
      {
        extends: true,
        test: {
          name: "bench",
          dir: testsDir,
          include: ["bench/**/*.bench.test.ts"],
          environment: "node",
          testTimeout: 300000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
    ],
  },
});
