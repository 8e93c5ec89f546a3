// Which match of args.needle (in any case) the selection starts at, counted from 1: the matches
// in the page's visible text before the selection's start, plus one; 0 when no match is
// selected (the selection collapsed, as when the view loses the focus).
// Answers { selected }.
const needle = args.needle.toLowerCase();
const selection = getSelection();
if (!selection || selection.rangeCount === 0 || selection.toString().toLowerCase() !== needle) return { selected: 0 };
const range = selection.getRangeAt(0);
const walker = document.createTreeWalker(document.body || document.documentElement, NodeFilter.SHOW_TEXT, {
  acceptNode(node) {
    const parent = node.parentElement;
    if (!parent || parent.closest('script,style,noscript,template') || parent.getClientRects().length === 0)
      return NodeFilter.FILTER_REJECT;
    return NodeFilter.FILTER_ACCEPT;
  }
});
let text = '', start = -1;
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (start < 0) {
    if (node === range.startContainer) start = text.length + range.startOffset;
    else if (range.comparePoint(node, 0) >= 0) start = text.length;
  }
  text += node.data;
}
if (start < 0) start = text.length;
const haystack = text.toLowerCase();
let before = 0;
for (let at = haystack.indexOf(needle); at >= 0 && at < start; at = haystack.indexOf(needle, at + needle.length))
  ++before;
return { selected: before + 1 };
