// Removes the page's selection, so that a new search starts from the top.
// Answers null.
window.getSelection()?.removeAllRanges();
return null;
