// Hides the elements of every selector of args.selectors; they keep their place. Each
// selector is checked by the engine first and becomes a rule of its own, so no text of it can
// reach outside the rule. Answers {}.
const style = document.createElement('style');
style.setAttribute('data-ormelin-capture', '');
document.documentElement.appendChild(style);
for (const selector of args.selectors) {
  document.querySelector(selector);
  style.sheet.insertRule(selector + ' { visibility: hidden !important; }', style.sheet.cssRules.length);
}
return {};
