#include "capture/page_capture_scripts.h"

namespace ormelin::capture_scripts {

namespace {

// Helpers of every step. The capture's scripts run in the browser's own script world: the
// page's scripts cannot see `capture` nor change what these functions call. What the capture
// changes on the page is noted in `capture.touched` (element -> its former style attribute)
// so that finish() can put it back whatever step the capture ended in.
constexpr const char* kHelpers = R"JS(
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
)JS";

}  // namespace

std::string lazy_content_seen() {
  return "try { const lazy = window[Symbol.for('ormelin.lazyContent')]; return !!(lazy && lazy.seen === true); }\n"
         "catch (error) { return false; }";
}

std::string prepare(long long limit_ms, bool scroll_through) {
  return std::string(kHelpers) + "const limitMs = " + std::to_string(limit_ms) +
         ", scrollThrough = " + (scroll_through ? "true" : "false") + ";\n" + R"JS(
const deadline = performance.now() + limitMs;
const last = body.lastElementChild;
if (last) last.scrollIntoView();
let timedOut = false, grew = false;
const eager = () => {
  for (const element of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]'))
    element.loading = 'eager';
};
eager();
if (scrollThrough) {
  // The page loads content as it comes into view. Rather than scrolling a screen at a time (a
  // painted frame each: seconds on a long page, and a picture that depends on how far it got),
  // the whole page is shown at once, scaled into the window: everything the page watches comes
  // into view in one frame, and its scroll listeners are told. Again while that added content.
  const former = root.getAttribute('style');
  for (let pass = 0; pass < 5 && performance.now() < deadline; ++pass) {
    const height = root.scrollHeight;
    const scale = Math.min(1, window.innerHeight / Math.max(1, height), window.innerWidth / Math.max(1, root.scrollWidth));
    root.style.setProperty('transform', `scale(${scale})`, 'important');
    root.style.setProperty('transform-origin', '0 0', 'important');
    window.dispatchEvent(new Event('scroll'));
    await frame();
    await frame();
    if (former === null) root.removeAttribute('style');
    else root.setAttribute('style', former);
    await frame();
    eager();
    // Still growing when the passes or the time run out: endless scrolling, taken as it stands.
    grew = root.scrollHeight !== height;
    if (!grew) break;
  }
}
const unfinished = () => Array.from(document.images).some((image) => !image.complete);
while (unfinished() && performance.now() < deadline) await sleep(25);
if (document.fonts && document.fonts.status !== 'loaded')
  await Promise.race([document.fonts.ready, sleep(Math.max(0, deadline - performance.now()))]);
if (unfinished() || (document.fonts && document.fonts.status !== 'loaded')) timedOut = true;
const moved = window.scrollX !== 0 || window.scrollY !== 0;
window.scrollTo(0, 0);
if (moved) await frame();

// A page whose content scrolls inside one element covering the window (the document itself
// does not scroll) is laid out as if the document scrolled: that element and those around it
// grow to the content's height.
let inner = 0;  // 0: the document scrolls, 1: an inner scroller unfolded, 2: it could not be
const scroller = document.scrollingElement || root;
if (scroller.scrollHeight <= window.innerHeight + 1 && document.body) {
  let found = null;
  for (const element of document.body.querySelectorAll('*')) {
    if (element.scrollHeight <= element.clientHeight + 1) continue;
    const style = getComputedStyle(element);
    if (!/auto|scroll|overlay/.test(style.overflowY)) continue;
    const box = element.getBoundingClientRect();
    if (box.width < window.innerWidth * 0.8 || box.height < window.innerHeight * 0.8) continue;
    found = element;
    break;
  }
  if (found) {
    const wanted = found.scrollHeight;
    if (!capture.innerScroll) capture.innerScroll = { element: found, top: found.scrollTop };
    const unfold = { height: 'auto', 'min-height': '0', 'max-height': 'none', overflow: 'visible' };
    for (let element = found.parentElement; element; element = element.parentElement) touch(element, unfold);
    const position = getComputedStyle(found).position;
    touch(found, position === 'fixed' || position === 'absolute' ? { ...unfold, position: 'static' } : unfold);
    await frame();
    // Whole when the document now reaches down to the end of the element's content (its last
    // margin may now lie outside it).
    const top = found.getBoundingClientRect().top + window.scrollY;
    inner = scroller.scrollHeight + 1 >= top + wanted ? 1 : 2;
  }
}

// Fixed elements are pinned where they stand on the first screen: the engine would otherwise
// place those anchored to the bottom at the bottom of the whole picture.
let pinned = 0;
for (const element of body.querySelectorAll('*')) {
  const style = getComputedStyle(element);
  if (style.position !== 'fixed' || element.offsetParent !== null) continue;
  touch(element, { top: style.top, left: style.left, width: style.width, height: style.height,
                   bottom: 'auto', right: 'auto' });
  ++pinned;
}
if (pinned) await frame();
// The picture is the page's full scroll size, margins included; a page shorter than the
// window gives a picture as high as its content.
const docWidth = Math.max(scroller.scrollWidth, root.scrollWidth, window.innerWidth);
const docHeight = Math.max(scroller.scrollHeight, root.scrollHeight, window.innerHeight);
const pictureWidth = Math.max(body.scrollWidth, scroller.scrollWidth);
let pictureHeight = Math.max(body.scrollHeight, scroller.scrollHeight);
if (pictureHeight <= window.innerHeight) {
  const content = document.body
      ? Math.max(root.getBoundingClientRect().height, body.scrollHeight,
                 body.getBoundingClientRect().bottom + parseFloat(getComputedStyle(body).marginBottom))
      : root.getBoundingClientRect().bottom;
  pictureHeight = Math.min(pictureHeight, Math.max(1, Math.ceil(content)));
}
return [pictureWidth, pictureHeight, docWidth, docHeight, window.innerHeight, timedOut ? 1 : 0, inner,
        grew ? 1 : 0, window.devicePixelRatio];
)JS";
}

std::string show_piece(long long top, long long rows) {
  // The body clips its content below the piece and the whole page moves up by `top`. The moved
  // page holds the pinned fixed elements, so they appear once, where they stand.
  return std::string(kHelpers) + "const top = " + std::to_string(top) + ", rows = " + std::to_string(rows) +
         ";\n" + R"JS(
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
return [root.scrollHeight];
)JS";
}

std::string finish() {
  return std::string(kHelpers) + R"JS(
const style = document.getElementById(styleId);
if (style) style.remove();
for (const [element, former] of capture.touched) {
  if (former === null) element.removeAttribute('style');
  else element.setAttribute('style', former);
}
if (capture.innerScroll) capture.innerScroll.element.scrollTop = capture.innerScroll.top;
window.scrollTo(capture.scrollX, capture.scrollY);
delete globalThis.ormelinCapture;
return null;
)JS";
}

}  // namespace ormelin::capture_scripts
