// Undoes everything the capture changed on the page and scrolls back to where the user was.
// Harmless when there is nothing to undo. Answers {}.
for (const id of [styleId, 'ormelin-capture-scrollbars']) {
  const style = document.getElementById(id);
  if (style) style.remove();
}
for (const [element, former] of capture.touched) {
  if (former === null) element.removeAttribute('style');
  else element.setAttribute('style', former);
}
if (capture.bodyScroll) document.body.scrollTo(capture.bodyScroll.left, capture.bodyScroll.top);
if (capture.innerScroll) capture.innerScroll.element.scrollTop = capture.innerScroll.top;
window.scrollTo(capture.scrollX, capture.scrollY);
delete globalThis.ormelinCapture;
return {};
