// The page's code was written to about 130 columns before it had a formatter; keeping that width
// keeps the lines people wrote.
export default {
  printWidth: 130,
  overrides: [
    {
      // Prettier would rewrite the script in an HTML attribute (the font link's onload), which the
      // entry page's test reads as written.
      files: "*.html",
      options: { embeddedLanguageFormatting: "off" },
    },
  ],
};
