// A file: document's preloads are held back (local_preloads.h), and a page that waits for its
// preload's load event would wait for ever: the loadCSS pattern turns a preloaded style sheet
// into a real one from that event (`onload="this.rel='stylesheet'"`). Each preload link gets
// its load event as it is parsed, as if its file had come at once; the real load follows
// from what the handler asks for.
(() => {
  if (location.protocol !== 'file:') return;
  const fired = new WeakSet();
  const fire = (node) => {
    if (node.nodeName !== 'LINK' || fired.has(node) || !/(^|\s)preload(\s|$)/i.test(node.getAttribute('rel') || '')) return;
    fired.add(node);
    setTimeout(() => node.dispatchEvent(new Event('load')), 0);
  };
  new MutationObserver((records) => {
    for (const record of records)
      for (const node of record.addedNodes) {
        fire(node);
        if (node.querySelectorAll) node.querySelectorAll('link').forEach(fire);
      }
  }).observe(document, { childList: true, subtree: true });
})();
