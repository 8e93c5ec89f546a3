// The document as it stands (edits and script changes included): its doctype and root element
// as markup, and the character set it is written in.
// Answers { charset, markup }.
const root = document.documentElement;
if (!root) throw new Error('The document has no root element');
const doctype = document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\n' : '';
return { charset: document.characterSet, markup: doctype + root.outerHTML };
