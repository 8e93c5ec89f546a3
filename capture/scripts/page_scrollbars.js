// Sets the body's inline overflowX to args.x and overflowY to args.y ("hidden", or "" for
// the page's own setting), each through its own lookup of the body. A document without a body
// (SVG, XML) has no scroll bars of its own: nothing is set. Hiding is left out where the root
// element sets an overflow of its own (`html { overflow-y: scroll }`): the body's overflow then
// no longer stands for the window's scroll bars but clips the body itself, so a body as high as
// the window (`html, body { height: 100% }`) would cut the page at the first screen. The window's
// scroll bars are not in the picture either way. Answers {}.
if (!document.body) return {};
const hiding = args.x !== '' || args.y !== '';
const rootStyle = getComputedStyle(document.documentElement);
if (hiding && document.compatMode === 'CSS1Compat' &&
    (rootStyle.overflowX !== 'visible' || rootStyle.overflowY !== 'visible'))
  return {};
document.body.style.overflowX = args.x;
if (document.body) document.body.style.overflowY = args.y;
return {};
