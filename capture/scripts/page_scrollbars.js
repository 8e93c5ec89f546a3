// Sets the body's inline overflowX to args.x and overflowY to args.y ("hidden", or "" for
// the page's own setting), each through its own lookup of the body. A document without a body
// (SVG, XML) has no scroll bars of its own: nothing is set. Answers {}.
if (!document.body) return {};
document.body.style.overflowX = args.x;
if (document.body) document.body.style.overflowY = args.y;
return {};
