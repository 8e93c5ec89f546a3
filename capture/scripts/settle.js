// The page changed its document after it loaded (typesetting, highlighting, charts), or has
// timers that may: waits until it has not changed for args.quietMs with its fonts and pictures
// loaded, at most args.limitMs. Its last change was args.changedMsAgo ago (-1: none since it
// loaded; then, when nothing changes within args.graceMs, while its timers run, it is at rest).
// Answers { settled }.
const start = performance.now();
let last = args.changedMsAgo >= 0 ? start - args.changedMsAgo : null;
const observer = new MutationObserver(() => { last = performance.now(); });
observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
const loading = () => (document.fonts && document.fonts.status !== 'loaded') ||
    Array.from(document.images).some((image) => image.loading !== 'lazy' && !image.complete);
const deadline = start + args.limitMs;
let settled = false;
for (;;) {
  const now = performance.now();
  if (!loading() && (last === null ? now - start >= args.graceMs : now - last >= args.quietMs)) {
    settled = true;
    break;
  }
  if (now >= deadline) break;
  await sleep(20);
}
observer.disconnect();
return { settled };
