// Which of args.selectors the engine's CSS parser refuses: the first such one's index, or -1
// when it takes them all. Run on an empty page, where no selector can match anything.
// Answers { invalid }.
const selectors = args.selectors;
for (let i = 0; i < selectors.length; ++i) {
  try {
    document.createDocumentFragment().querySelector(selectors[i]);
  } catch (error) {
    if (error && error.name === 'SyntaxError') return { invalid: i };
    throw error;
  }
}
return { invalid: -1 };
