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
