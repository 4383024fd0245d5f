// ESLint over the page's, the package's and the tests' JavaScript, run by
// the web stage of scripts/test.sh from the project's root.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser, ...globals.worker },
    },
  },
  {
    // CommonJS scripts: the tests and the page's service worker template.
    files: ["tests/web/*.js"],
    languageOptions: { sourceType: "commonjs" },
  },
  {
    // The emscripten library that names the module's imports to the linker.
    files: ["web/imports.js"],
    languageOptions: { sourceType: "script", globals: { mergeInto: "readonly", LibraryManager: "readonly" } },
  },
];
