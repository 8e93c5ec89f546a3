// Tracks whether the page set up lazy loading of its own (observers, scroll listeners), so the
// capture knows whether it must scroll through the page to bring that content in, and when the
// page last changed after it loaded.
(() => {
  const key = Symbol.for('ormelin.lazyContent');
  if (window[key] !== undefined) return;
  Object.defineProperty(window, key, { value: { seen: false }, enumerable: false });
  const mark = () => { window[key].seen = true; };
  if (window.IntersectionObserver) {
    const Original = window.IntersectionObserver;
    window.IntersectionObserver = function (...args) { mark(); return new Original(...args); };
    window.IntersectionObserver.prototype = Original.prototype;
  }
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, ...rest) {
    if (type === 'scroll' || type === 'wheel') mark();
    return add.call(this, type, ...rest);
  };
  // When the page last changed its document after its load event (typesetting, highlighting,
  // charts drawn late), so the capture knows whether to wait for it to come to rest. The
  // capture's own changes do not count: its style elements (data-ormelin-capture) and the
  // overflow it sets on the root and the body.
  window[key].changedAt = -1;
  // And until when the timers it set for the coming second run: a page often starts such work a
  // moment after its load event.
  window[key].timersDue = -1;
  for (const name of ['setTimeout', 'setInterval']) {
    const original = window[name];
    window[name] = function (handler, delay, ...rest) {
      const ms = Number(delay) || 0;
      if (ms <= 1000) window[key].timersDue = Math.max(window[key].timersDue, performance.now() + ms);
      return original.call(this, handler, delay, ...rest);
    };
  }
  const own = (node) => node.nodeType === Node.ELEMENT_NODE && node.hasAttribute('data-ormelin-capture');
  const counts = (record) => record.type === 'attributes'
      ? !(record.attributeName === 'style' && (record.target === document.documentElement || record.target === document.body))
      : record.type !== 'childList' || ![...record.addedNodes, ...record.removedNodes].every(own);
  add.call(window, 'load', () => {
    new MutationObserver((records) => {
      if (records.some(counts)) window[key].changedAt = performance.now();
    }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }, { once: true });
})();
