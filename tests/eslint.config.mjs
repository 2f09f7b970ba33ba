// The linter of the review page's modules (pelview/page/*.js) and of the
// node tests that drive them (tests/page, tests/browser), run from the
// project's folder by page_test.sh lint.  ESLint's recommended rules, and
// a few that catch what slips into a page script: == for ===, a
// variable never changed declared with let, an unused name.
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["pelview/page/*.js"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: globals.browser },
  },
  {
    // What the browser tests hand to page.evaluate runs in the page.
    files: ["tests/page/*.mjs", "tests/browser/*.mjs", "bench/*.mjs"],
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
  {
    rules: {
      eqeqeq: "error",
      "prefer-const": "error",
      "no-implicit-globals": "error",
      // The tests match report lines whose columns are two spaces apart.
      "no-regex-spaces": "off",
      "no-unused-vars": ["error", { args: "none" }],
    },
  },
];
