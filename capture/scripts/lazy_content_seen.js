// Run in the page's own world: whether the page set up loading on scroll of its own
// (observers, scroll listeners), as the browser's probe noted it at the page's start.
// Answers { seen }.
try {
  const lazy = window[Symbol.for('ormelin.lazyContent')];
  return { seen: !!(lazy && lazy.seen === true) };
} catch (error) {
  return { seen: false };
}
