#include "capture/page_capture_scripts.h"

namespace ormelin::capture_scripts {

namespace {

// Waits for the next painted frame, but never longer than a moment: a window that is not
// shown gets no animation frames.
constexpr const char* kFrameHelpers = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const frame = () => Promise.race([new Promise((resolve) => requestAnimationFrame(() => resolve())), sleep(100)]);
)JS";

constexpr const char* kPieceStyleId = "ormelin-capture-piece";

}  // namespace

std::string prepare(long long limit_ms) {
  return std::string(kFrameHelpers) + "const limitMs = " + std::to_string(limit_ms) + ";\n" +
         R"JS(
const deadline = performance.now() + limitMs;
const scrollX = window.scrollX, scrollY = window.scrollY;
const last = document.body.lastElementChild;
if (last) last.scrollIntoView();
let timedOut = false;
for (const element of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]'))
  element.loading = 'eager';
const lazy = window[Symbol.for('ormelin.lazyContent')];
if (lazy && lazy.seen) {
  // The page loads content as it is scrolled to: scroll through it as a reader would.
  const step = Math.max(200, window.innerHeight);
  for (let y = 0; y < document.documentElement.scrollHeight; y += step) {
    window.scrollTo(0, y);
    await frame();
    if (performance.now() > deadline) { timedOut = true; break; }
  }
  for (const element of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]'))
    element.loading = 'eager';
}
const unfinished = () => Array.from(document.images).some((image) => !image.complete);
while (unfinished() && performance.now() < deadline) await sleep(25);
if (document.fonts && document.fonts.status !== 'loaded')
  await Promise.race([document.fonts.ready, sleep(Math.max(0, deadline - performance.now()))]);
if (unfinished() || (document.fonts && document.fonts.status !== 'loaded')) timedOut = true;
const moved = window.scrollX !== 0 || window.scrollY !== 0;
window.scrollTo(0, 0);
if (moved) await frame();
// Fixed elements are pinned where they stand on the first screen: the engine would otherwise
// place those anchored to the bottom at the bottom of the whole picture.
const pinned = new Map();
for (const element of document.body.querySelectorAll('*')) {
  const style = getComputedStyle(element);
  if (style.position !== 'fixed' || element.offsetParent !== null) continue;
  pinned.set(element, element.getAttribute('style'));
  const place = { top: style.top, left: style.left, width: style.width, height: style.height };
  for (const [name, value] of Object.entries(place)) element.style.setProperty(name, value, 'important');
  element.style.setProperty('bottom', 'auto', 'important');
  element.style.setProperty('right', 'auto', 'important');
}
window[Symbol.for('ormelin.pinned')] = pinned;
if (pinned.size) await frame();
// The picture is the page's full scroll size, margins included; a page shorter than the
// window gives a picture as high as its content.
const root = document.documentElement, body = document.body;
const scroller = document.scrollingElement || root;
const docWidth = Math.max(scroller.scrollWidth, root.scrollWidth, window.innerWidth);
const docHeight = Math.max(scroller.scrollHeight, root.scrollHeight, window.innerHeight);
const pictureWidth = Math.max(body.scrollWidth, scroller.scrollWidth);
let pictureHeight = Math.max(body.scrollHeight, scroller.scrollHeight);
if (pictureHeight <= window.innerHeight) {
  const content = Math.max(root.getBoundingClientRect().height, body.scrollHeight,
                           body.getBoundingClientRect().bottom + parseFloat(getComputedStyle(body).marginBottom));
  pictureHeight = Math.min(pictureHeight, Math.max(1, Math.ceil(content)));
}
return [pictureWidth, pictureHeight, docWidth, docHeight,
        window.innerHeight, scrollX, scrollY, timedOut ? 1 : 0];
)JS";
}

std::string show_piece(long long top, long long rows, long long viewport_height) {
  // The body clips its content below the piece and the whole page moves up by `top`. The moved
  // page holds the pinned fixed elements, so they appear once, where they stand.
  return std::string(kFrameHelpers) + "const top = " + std::to_string(top) +
         ", rows = " + std::to_string(rows) + ", viewportHeight = " +
         std::to_string(viewport_height) + ";\nconst styleId = '" + kPieceStyleId +
         "';\n" + R"JS(
let style = document.getElementById(styleId);
if (!style) {
  style = document.createElement('style');
  style.id = styleId;
  document.documentElement.appendChild(style);
}
const body = document.body;
const box = body.getBoundingClientRect();
const computed = getComputedStyle(body);
const above = box.top + window.scrollY + parseFloat(computed.borderTopWidth) + parseFloat(computed.paddingTop);
const contentLimit = Math.max(0, top + rows - above - parseFloat(computed.paddingBottom));
style.textContent =
  `html { overflow: hidden !important; ${top > 0 ? `transform: translateY(${-top}px) !important;` : ''} }\n` +
  `body { overflow: clip !important; max-height: ${contentLimit}px !important; }`;
await frame();
await frame();
return [document.documentElement.scrollHeight];
)JS";
}

std::string finish(long long scroll_x, long long scroll_y) {
  return std::string("const styleId = '") + kPieceStyleId + "';\n" + "const scrollX = " + std::to_string(scroll_x) +
         ", scrollY = " + std::to_string(scroll_y) + ";\n" + R"JS(
const style = document.getElementById(styleId);
if (style) style.remove();
const pinned = window[Symbol.for('ormelin.pinned')];
if (pinned) {
  for (const [element, style] of pinned) {
    if (style === null) element.removeAttribute('style');
    else element.setAttribute('style', style);
  }
  delete window[Symbol.for('ormelin.pinned')];
}
window.scrollTo(scrollX, scrollY);
return null;
)JS";
}

}  // namespace ormelin::capture_scripts
