import { defineConfig } from "vite";
import { homedir } from "node:os";
import { resolve } from "node:path";

// JUCE's own frontend module (native functions, events) is taken from the JUCE tree the build
// uses, so the page always speaks the protocol of the framework it runs in.
const juceTree = process.env.QUILO_JUCE_DIR ?? resolve(homedir(), ".cache/quilo-deps/juce");
const juceFrontend = resolve(juceTree, "modules/juce_gui_extra/native/javascript/index.js");

export default defineConfig({
  // Absolute asset paths: client-side routes such as /pack/x reload index.html from the
  // resource root, and relative asset URLs would then resolve below the route.
  base: "/",
  resolve: { alias: { "juce-framework-frontend": juceFrontend } },
  build: {
    target: "es2020",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      // JUCE's module evaluates Android-only scripts; that is its business, not a fault here.
      onwarn(warning, warn) {
        if (warning.code === "EVAL") return;
        warn(warning);
      },
    },
  },
  server: { fs: { allow: [".", juceTree] } },
});
