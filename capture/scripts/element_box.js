// The box of the first element args.selector matches, in the page's CSS pixels from its top
// left corner. Answers { found, left, top, right, bottom } (only found, false, when nothing
// matches).
const element = document.querySelector(args.selector);
if (!element) return { found: false };
const box = element.getBoundingClientRect();
return { found: true,
         left: Math.floor(box.left + window.scrollX), top: Math.floor(box.top + window.scrollY),
         right: Math.ceil(box.right + window.scrollX), bottom: Math.ceil(box.bottom + window.scrollY) };
