// Installed at the start of every frame's document, in the links world: a request that the
// parent frame passes down is answered by `report` (links_harvest.js, declared before this),
// and the page's own listeners never see it.
window.addEventListener('message', (event) => {
  if (window.parent === window || event.source !== window.parent) return;
  const data = event.data;
  if (!data || typeof data !== 'object' || typeof data.ormelinLinksRequest !== 'number') return;
  event.stopImmediatePropagation();
  report(data.ormelinLinksRequest);
}, true);
