// The links harvest: a function of the request's number, run in a script world of its own in
// every frame (the page's scripts cannot see it, and it answers for frames of any site). A
// document posts its answer to the browser's "ormelinLinks" handler, an object of
//   request  the number it was asked with
//   place    the frame's index at each level below the page, found through
//            parent.frames[i] === window, which every site may read; [] for the page
//   isBody   the body's tag name is "BODY" exactly
//   links    every link's href in document order, as the engine forms it
//   frames   how many frames it has
// then passes the request on to its own frames, which answer for themselves in turn.
function (request) {
  const place = [];
  for (let w = window; w !== w.parent; w = w.parent) {
    const parent = w.parent;
    let index = -1;
    for (let i = 0; i < parent.frames.length; ++i)
      if (parent.frames[i] === w) { index = i; break; }
    place.unshift(index);
  }
  const body = document.body;
  const isBody = !!body && body.tagName === 'BODY';
  const links = [];
  if (isBody) {
    const all = document.links;
    const count = all.length;
    for (let i = 0; i < count; ++i) {
      const href = all.item(i).href;
      links.push(typeof href === 'string' ? href : String(href && href.animVal !== undefined ? href.animVal : ''));
    }
  }
  const frames = window.frames.length;
  window.webkit.messageHandlers.ormelinLinks.postMessage({ request, place, isBody, links, frames });
  for (let i = 0; i < frames; ++i) {
    try { window.frames[i].postMessage({ ormelinLinksRequest: request }, '*'); } catch (e) {}
  }
}
