// Lays the page out so that the engine's full-document picture shows the rows
// [args.top, args.top + args.rows) of the page at its top: the body clips its content below
// the piece and the whole page moves up by args.top. The moved page holds the pinned fixed
// elements, so they appear once, where they stand. Answers { documentHeight }.
// Sent as the page went elsewhere, it may run in the next document: that one is left alone (the
// capture, told of the navigation, ends without a picture).
if (!capture.prepared) return { documentHeight: null };
const top = args.top, rows = args.rows;
let style = document.getElementById(styleId);
if (!style) {
  style = document.createElementNS('http://www.w3.org/1999/xhtml', 'style');
  style.id = styleId;
  root.appendChild(style);
}
const box = body.getBoundingClientRect();
const computed = getComputedStyle(body);
const above = box.top + window.scrollY + parseFloat(computed.borderTopWidth) + parseFloat(computed.paddingTop);
const contentLimit = Math.max(0, top + rows - above - parseFloat(computed.paddingBottom));
style.textContent =
  `:root { overflow: hidden !important; ${top > 0 ? `transform: translateY(${-top}px) !important;` : ''} }\n` +
  (document.body ? `body { overflow: clip !important; max-height: ${contentLimit}px !important; }` : '');
await frame();
await frame();
return { documentHeight: root.scrollHeight };
