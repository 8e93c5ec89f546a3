// For the tests of the capture's check of its own picture: the elements of args.selector are
// left out of the picture (visibility: hidden) after the page was measured, as if the engine had
// skipped drawing them. Put back by finish.js. Answers {}.
for (const element of document.querySelectorAll(args.selector)) touch(element, { visibility: 'hidden' });
await frame();
return {};
