// Finite animations and transitions jump to their end, endless ones rest at their first frame,
// now and whenever one starts later (lazy content, the capture's own scrolling); carets are
// not drawn. Answers {}.
const key = Symbol.for('ormelin.stillMotion');
if (!window[key]) {
  const still = () => {
    if (!document.getAnimations) return;
    for (const animation of document.getAnimations()) {
      try {
        const timing = animation.effect ? animation.effect.getComputedTiming() : null;
        if (timing && Number.isFinite(timing.endTime)) {
          animation.finish();
        } else {
          animation.pause();
          animation.currentTime = timing ? Math.max(0, timing.delay || 0) : 0;
        }
      } catch (error) {
        // An animation that cannot be moved (zero playback rate) stays as it is.
      }
    }
  };
  Object.defineProperty(window, key, { value: still, enumerable: false });
  for (const type of ['animationstart', 'transitionrun', 'transitionstart'])
    document.addEventListener(type, still, true);
  const style = document.createElement('style');
  style.setAttribute('data-ormelin-capture', '');
  style.textContent = '*, *::before, *::after { caret-color: transparent !important; }';
  document.documentElement.appendChild(style);
}
window[key]();
return {};
