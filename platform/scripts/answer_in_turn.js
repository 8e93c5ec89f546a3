// Nothing: an answer that comes through the page, so that it keeps its place after the answers
// the page owes for earlier requests.
// Answers null.
return null;
