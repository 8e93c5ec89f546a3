// Helpers of every step of the capture, put in front of each step's script. The capture's
// scripts run in the browser's own script world: the page's scripts cannot see `capture` nor
// change what these functions call. What the capture changes on the page is noted in
// `capture.touched` (element -> its former style attribute) so that finish.js can put it back
// whatever step the capture ended in.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The next painted frame, but never longer than a moment: a window nobody sees may paint none.
const frame = () => Promise.race([new Promise((resolve) => requestAnimationFrame(() => resolve())), sleep(100)]);
const root = document.documentElement;
const body = document.body || root;  // an SVG or XML document has no body
const capture = globalThis.ormelinCapture ||
    (globalThis.ormelinCapture = { touched: new Map(), scrollX: window.scrollX, scrollY: window.scrollY });
const touch = (element, properties) => {
  if (!element || !element.style) return;
  if (!capture.touched.has(element)) capture.touched.set(element, element.getAttribute('style'));
  for (const [name, value] of Object.entries(properties)) element.style.setProperty(name, value, 'important');
};
const styleId = 'ormelin-capture-piece';
// The bottom of the lowest box on the first screen that draws something the reader sees: text,
// a picture or a control, a background, a border or a shadow. Never below the window's bottom.
const lowestSeenBox = () => {
  const replaced = /^(IMG|SVG|CANVAS|VIDEO|IFRAME|EMBED|OBJECT|INPUT|TEXTAREA|SELECT|BUTTON|PICTURE)$/i;
  const seen = (rect) => rect.width > 0 && rect.height > 0 && rect.bottom > 0 && rect.top < window.innerHeight &&
                         rect.right > 0 && rect.left < window.innerWidth;
  const transparent = (colour) => colour === 'transparent' || /^rgba\(.*,\s*0\)$/.test(colour);
  // How far down the boxes that clip an element (overflow other than visible) let it show.
  const clips = new Map([[body, Infinity]]);
  const clipBottom = (element) => {
    if (!element || element === root) return Infinity;
    if (clips.has(element)) return clips.get(element);
    const style = getComputedStyle(element);
    let bottom = clipBottom(element.parentElement);
    if (style.overflowX !== 'visible' || style.overflowY !== 'visible')
      bottom = Math.min(bottom, element.getBoundingClientRect().bottom);
    clips.set(element, bottom);
    return bottom;
  };
  let lowest = 0;
  for (const element of body.querySelectorAll('*')) {
    const rect = element.getBoundingClientRect();
    if (!seen(rect) || rect.bottom <= lowest) continue;
    const style = getComputedStyle(element);
    const clip = style.position === 'fixed' ? Infinity : clipBottom(element.parentElement);
    if (style.visibility !== 'visible' || parseFloat(style.opacity) === 0) continue;
    let draws = replaced.test(element.tagName) || !transparent(style.backgroundColor) ||
                style.backgroundImage !== 'none' || style.boxShadow !== 'none' ||
                ['Top', 'Right', 'Bottom', 'Left'].some((side) => parseFloat(style[`border${side}Width`]) > 0 &&
                                                                   !transparent(style[`border${side}Color`]));
    let bottom = rect.bottom;
    if (!draws) {
      // Its own text, where the text is (the box may be taller).
      let textBottom = 0;
      for (const child of element.childNodes) {
        if (child.nodeType !== Node.TEXT_NODE || !child.data.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(child);
        const text = range.getBoundingClientRect();
        if (seen(text)) textBottom = Math.max(textBottom, text.bottom);
      }
      draws = textBottom > 0;
      bottom = textBottom;
    }
    if (draws) lowest = Math.max(lowest, Math.min(bottom, clip, window.innerHeight));
  }
  return lowest + window.scrollY;
};
