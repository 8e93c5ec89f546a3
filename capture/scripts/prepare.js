// Settles and measures the page. Scrolls the body's last element into view, loads lazy
// content (scrolling through the page when args.scrollThrough), waits at most args.limitMs for
// images and fonts, unfolds a scroller that covers the window, pins fixed elements, scrolls to
// the top and measures.
// Answers, sizes in the page's own (CSS) pixels:
//   pictureWidth, pictureHeight  the picture to take
//   docWidth, docHeight          the document the engine draws
//   viewportHeight               the window's height
//   viewportWidth                its width, a fraction at most page zooms
//   timedOut                     images or fonts were still loading at the limit
//   failedFonts                  the families (at most five) of the page's fonts that failed
//   scroller                     "none": the document scrolls; "unfolded": the content scrolled
//                                inside one element, now laid out whole; "failed": it could not be
//   grew                         the page kept growing as it was scrolled until the bound
//   pixelRatio                   the devicePixelRatio the engine draws at
//   textBands                    the bands of args.bandRows rows that must show something drawn
//   checkMs                      the time it took to find them
// The document this capture prepared: a step sent as the page went elsewhere finds another.
capture.prepared = true;
const deadline = performance.now() + args.limitMs;
// While the picture is taken, every part of the page that the engine would skip while it is
// out of view (content-visibility: auto) is drawn; what the author hid (hidden) stays hidden.
// Measured after that, so the picture has the same height every time; finish.js puts it back.
const skipsPainting = typeof CSS !== 'undefined' && CSS.supports && CSS.supports('content-visibility', 'auto');
const drawSkipped = () => {
  if (!skipsPainting) return 0;
  let shown = 0;
  for (const element of root.querySelectorAll('*')) {
    if (getComputedStyle(element).contentVisibility !== 'auto') continue;
    touch(element, { 'content-visibility': 'visible' });
    ++shown;
  }
  return shown;
};
if (drawSkipped()) await frame();
const last = body.lastElementChild;
if (last) last.scrollIntoView();
let timedOut = false, grew = false;
// Frames loaded only as they come into view: the engine does not start one that is made eager
// after it was put off, so it is sent to its address again. Only those still on their first,
// empty document (a frame of another site that has loaded cannot be read: it is left alone).
const framesLoading = [];
const eager = () => {
  for (const element of document.querySelectorAll('img[loading="lazy"], iframe[loading="lazy"]')) {
    element.loading = 'eager';
    if (element.tagName !== 'IFRAME' || !element.src || element.src === 'about:blank') continue;
    let empty = false;
    try {
      empty = !!element.contentDocument && element.contentDocument.URL === 'about:blank';
    } catch (error) {
      // Another site's document: it has loaded.
    }
    if (!empty) continue;
    framesLoading.push(new Promise((resolve) => element.addEventListener('load', resolve, { once: true })));
    element.src = element.src;
  }
};
eager();
if (args.scrollThrough) {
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
let framesLoaded = true;
if (framesLoading.length)
  await Promise.race([Promise.all(framesLoading), sleep(Math.max(0, deadline - performance.now())).then(() => {
    framesLoaded = false;
  })]);
if (document.fonts && document.fonts.status !== 'loaded')
  await Promise.race([document.fonts.ready, sleep(Math.max(0, deadline - performance.now()))]);
if (!framesLoaded || unfinished() || (document.fonts && document.fonts.status !== 'loaded')) timedOut = true;
// Fonts the engine refused or could not read: their text is drawn in another font.
const failedFonts = [];
if (document.fonts)
  document.fonts.forEach((face) => {
    const family = String(face.family).replace(/^["']|["']$/g, '').slice(0, 60);
    if (face.status === 'error' && failedFonts.length < 5 && !failedFonts.includes(family)) failedFonts.push(family);
  });
// The body scrolls on its own where the root element sets an overflow of its own: it is brought
// to its top too, so that the page's rows stand where the picture shows them.
const bodyScrolls = document.body && body !== document.scrollingElement &&
    getComputedStyle(body).overflowY !== 'visible';
if (bodyScrolls && (body.scrollTop !== 0 || body.scrollLeft !== 0)) {
  if (!capture.bodyScroll) capture.bodyScroll = { top: body.scrollTop, left: body.scrollLeft };
  body.scrollTo(0, 0);
}
const moved = window.scrollX !== 0 || window.scrollY !== 0 || capture.bodyScroll;
window.scrollTo(0, 0);
if (moved) await frame();

// Content added since (lazy content) is drawn too.
if (drawSkipped()) await frame();

// A page whose content scrolls inside one element covering the window (the document itself
// does not scroll, or scrolls by less than that element hides: a banner above it) is laid out
// as if the document scrolled: that element and those around it grow to the content's height.
let scrollerState = 'none';
const scroller = document.scrollingElement || root;
const documentOverflow = Math.max(0, scroller.scrollHeight - window.innerHeight);
if (document.body) {
  let found = null;
  // The body itself scrolls where the root element sets an overflow of its own.
  for (const element of [body, ...body.querySelectorAll('*')]) {
    const hidden = element.scrollHeight - element.clientHeight;
    if (hidden <= 1 || hidden <= documentOverflow) continue;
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
    // A box fixed to the window around it (javadoc's flex column of the window's height) would
    // grow without the document growing with it: it is placed where it stands instead.
    for (let element = found.parentElement; element; element = element.parentElement)
      touch(element, getComputedStyle(element).position === 'fixed' ? { ...unfold, position: 'absolute' } : unfold);
    const position = getComputedStyle(found).position;
    touch(found, position === 'fixed' || position === 'absolute' ? { ...unfold, position: 'static' } : unfold);
    await frame();
    // Whole when the document now reaches down to the end of the element's content (its last
    // margin may now lie outside it).
    const top = found.getBoundingClientRect().top + window.scrollY;
    scrollerState = scroller.scrollHeight + 1 >= top + wanted ? 'unfolded' : 'failed';
  }
}

// Fixed elements are pinned where they stand on the first screen, at the size they have there:
// the engine would otherwise place those anchored to the bottom at the bottom of the whole
// picture, and stretch those sized by the window (height: 100%, 100vh, min-height: 100%,
// top: 0; bottom: 0) over all of it.
// Boxes that scroll draw no scroll bars: they are not part of the page. The engine keeps a
// box's scroll bars when a style sheet asks for none after they were made, so such a box is
// clipped instead (overflow: hidden keeps its place and its scroll position). Only where the
// scroll bars take no room (overlay scroll bars), so that nothing moves.
// Scroll bars the page styles itself (::-webkit-scrollbar) are drawn by the page's own rules,
// whatever the box's overflow: every part of them is made transparent, keeping its room, so
// that nothing moves. The not-an-id selector outweighs the page's own rules.
const scrollbarsId = 'ormelin-capture-scrollbars';
if (!document.getElementById(scrollbarsId)) {
  const style = document.createElementNS('http://www.w3.org/1999/xhtml', 'style');
  style.id = scrollbarsId;
  const any = '*:not(#ormelin-capture-none)';
  style.textContent = ['', '-button', '-track', '-track-piece', '-thumb', '-corner', '-resizer']
      .map((part) => `${any}::-webkit-scrollbar${part}`).join(', ') +
      ' { background: transparent !important; border-color: transparent !important; box-shadow: none !important;' +
      ' -webkit-appearance: none !important; }';
  root.appendChild(style);
  // The engine styles a box's scroll bars when it makes them: those made already are made
  // afresh by taking the box's overflow away for a moment.
  // All at once, so that the page is laid out once more, not once a box. Not the window's own
  // (the root's and the body's): those are not in the picture, and would come back taking room.
  const remade = [];
  for (const element of body.querySelectorAll('*')) {
    const style = getComputedStyle(element);
    if (/auto|scroll|overlay/.test(style.overflowX + style.overflowY)) remade.push([element, element.getAttribute('style')]);
  }
  for (const [element] of remade) element.style.setProperty('overflow', 'hidden', 'important');
  root.getBoundingClientRect();
  for (const [element, former] of remade) {
    if (former === null) element.removeAttribute('style');
    else element.setAttribute('style', former);
  }
}
let pinned = 0;
const scrolls = /auto|scroll|overlay/;
for (const element of body.querySelectorAll('*')) {
  const style = getComputedStyle(element);
  if ((scrolls.test(style.overflowX) || scrolls.test(style.overflowY)) && element.clientWidth > 0 &&
      (element.scrollHeight > element.clientHeight || element.scrollWidth > element.clientWidth ||
       style.overflowX === 'scroll' || style.overflowY === 'scroll') &&
      element.offsetWidth - element.clientWidth - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth) < 0.5 &&
      element.offsetHeight - element.clientHeight - parseFloat(style.borderTopWidth) - parseFloat(style.borderBottomWidth) < 0.5)
    touch(element, { overflow: 'hidden' });
  if (style.position !== 'fixed' || element.offsetParent !== null) continue;
  touch(element, { top: style.top, left: style.left, width: style.width, height: style.height,
                   bottom: 'auto', right: 'auto', 'min-height': '0px', 'max-height': 'none',
                   'min-width': '0px', 'max-width': 'none' });
  ++pinned;
}
if (pinned) await frame();
// The picture is the page's full scroll size, margins included; a page shorter than the
// window gives a picture as high as its content.
const docWidth = Math.max(scroller.scrollWidth, root.scrollWidth, window.innerWidth);
const docHeight = Math.max(scroller.scrollHeight, root.scrollHeight, window.innerHeight);
const pictureWidth = Math.max(body.scrollWidth, scroller.scrollWidth);
let pictureHeight = Math.max(body.scrollHeight, scroller.scrollHeight);
// It still holds every box the reader sees in the window: positioned boxes lie outside the
// body's height (a box placed 400 px down, a dialog, a bar fixed to the window's bottom).
// At a zoom the window's height is rounded down and the document's up: a pixel over is no more.
if (pictureHeight <= window.innerHeight + 1) {
  const content = document.body
      ? Math.max(root.getBoundingClientRect().height, body.scrollHeight,
                 body.getBoundingClientRect().bottom + parseFloat(getComputedStyle(body).marginBottom),
                 lowestSeenBox())
      : root.getBoundingClientRect().bottom;
  pictureHeight = Math.min(pictureHeight, Math.max(1, Math.ceil(content)));
}

// For the capture's check of its own picture (capture/drawn_bands.h): the bands of
// args.bandRows page rows below the first screen whose middle holds a line of text the reader
// would see. Only what is surely drawn counts (a false alarm would refuse a right picture): text
// hidden, transparent, of its background's colour, clipped away, masked or too small does not.
const checkStarted = performance.now();
const bandRows = args.bandRows;
const textBands = new Set();
if (document.body && bandRows > 0 && pictureHeight > window.innerHeight) {
  const infinite = { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
  const states = new Map();
  // Per element: whether its text can be seen at all, the box it is clipped to, its background.
  const state = (element) => {
    if (!element || element === root) return { visible: true, clip: infinite, background: '' };
    let known = states.get(element);
    if (known) return known;
    const parent = state(element.parentElement);
    const style = getComputedStyle(element);
    known = { visible: false, clip: parent.clip, background: parent.background, style };
    states.set(element, known);
    if (!parent.visible || style.display === 'none' || parseFloat(style.opacity) === 0 ||
        style.clipPath !== 'none' || (style.webkitMaskImage && style.webkitMaskImage !== 'none') ||
        (style.maskImage && style.maskImage !== 'none'))
      return known;
    known.visible = true;
    if (style.position === 'fixed') known.clip = infinite;
    // The body's own overflow does not clip what the picture shows: the picture is as high as
    // the body's whole content (pictureHeight), so its text there must be drawn.
    if (element !== body && (style.overflowX !== 'visible' || style.overflowY !== 'visible' || /paint|strict|content/.test(style.contain))) {
      const box = element.getBoundingClientRect();
      const clip = known.clip;
      known.clip = { left: Math.max(clip.left, box.left), top: Math.max(clip.top, box.top),
                     right: Math.min(clip.right, box.right), bottom: Math.min(clip.bottom, box.bottom) };
    }
    const colour = style.backgroundColor;
    if (colour && colour !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(colour)) known.background = colour;
    return known;
  };
  const firstBand = Math.ceil(window.innerHeight / bandRows);
  const lastBand = Math.floor(pictureHeight / bandRows) - 1;  // whole bands only
  const range = document.createRange();
  // Only a text that would name a band not yet named is looked at closely: where the text is
  // comes first, its styles and clipping only then. An element whose box lies in bands already
  // named is passed over with everything in it; one without a box of its own (display:
  // contents) is entered.
  const settled = (element) => {
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 && rect.height === 0) return false;
    const first = Math.max(firstBand, Math.floor((rect.top + window.scrollY) / bandRows));
    const last = Math.min(lastBand, Math.floor((rect.bottom + window.scrollY) / bandRows));
    for (let band = first; band <= last; ++band)
      if (!textBands.has(band)) return false;
    return true;
  };
  const invisible = /^rgba\(.*,\s*0\)$|^transparent$/;
  const look = (node) => {
    const parent = node.parentElement;
    range.selectNodeContents(node);
    let known = null;
    for (const rect of range.getClientRects()) {
      const band = Math.floor(((rect.top + rect.bottom) / 2 + window.scrollY) / bandRows);
      if (band < firstBand || band > lastBand || textBands.has(band)) continue;
      if (!known) {
        known = state(parent);
        const style = known.style;
        if (!known.visible || style.visibility !== 'visible' || invisible.test(style.color) ||
            invisible.test(style.webkitTextFillColor || '') || style.color === known.background)
          return;
      }
      const left = Math.max(rect.left, known.clip.left, 0), right = Math.min(rect.right, known.clip.right, pictureWidth);
      const top = Math.max(rect.top, known.clip.top), bottom = Math.min(rect.bottom, known.clip.bottom);
      if (right - left < 4 || bottom - top < 4) continue;
      const middle = Math.floor(((top + bottom) / 2 + window.scrollY) / bandRows);
      if (middle >= firstBand && middle <= lastBand) textBands.add(middle);
    }
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  let node = walker.firstChild();
  while (node) {
    let enter = false;
    if (node.nodeType === Node.TEXT_NODE) {
      if (/\S/.test(node.data)) look(node);
    } else {
      enter = !settled(node);
    }
    if (enter && walker.firstChild()) {
      node = walker.currentNode;
      continue;
    }
    node = walker.nextSibling();
    while (!node && walker.parentNode()) node = walker.nextSibling();
  }
}
return { pictureWidth, pictureHeight, docWidth, docHeight, viewportHeight: window.innerHeight,
         viewportWidth: window.visualViewport ? window.visualViewport.width : window.innerWidth, timedOut, failedFonts,
         scroller: scrollerState, grew, pixelRatio: window.devicePixelRatio,
         textBands: Array.from(textBands).sort((a, b) => a - b), checkMs: performance.now() - checkStarted };
