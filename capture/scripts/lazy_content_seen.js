// Run in the page's own world: whether the page set up loading on scroll of its own
// (observers, scroll listeners), how long ago it last changed its document after its load
// event (null: not since) and in how long the timers it set for the coming second have run (0:
// none), as the browser's probe noted them from the page's start.
// Answers { seen, changedMsAgo, timersDueMs }.
try {
  const lazy = window[Symbol.for('ormelin.lazyContent')];
  const changed = lazy && typeof lazy.changedAt === 'number' && lazy.changedAt >= 0;
  const timers = lazy && typeof lazy.timersDue === 'number' && lazy.timersDue >= 0;  // -1: none set
  let due = timers ? lazy.timersDue - performance.now() : 0;
  // A timer whose time came within the last second may not have run yet (a busy page runs it
  // late): it counts as due now, so that what it changes is waited for. A page that set no
  // timer has none to wait for.
  if (timers && !changed && due <= 0 && due > -1000) due = 1;
  return { seen: !!(lazy && lazy.seen === true),
           changedMsAgo: changed ? Math.max(0, performance.now() - lazy.changedAt) : null,
           timersDueMs: Math.min(1000, Math.max(0, due)) };
} catch (error) {
  return { seen: false, changedMsAgo: null, timersDueMs: 0 };
}
