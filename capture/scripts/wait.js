// Waits at most args.limitMs, polling, until the element of args.selector exists and is
// visible, or, without a selector, until `condition()` holds: the caller declares that
// function before this script (it holds the user's own expression). Answers { met }.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const test = args.selector !== undefined ? () => {
  const element = document.querySelector(args.selector);
  return !!element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
} : condition;
const deadline = performance.now() + args.limitMs;
for (;;) {
  if (test()) return { met: true };
  if (performance.now() > deadline) return { met: false };
  await sleep(50);
}
