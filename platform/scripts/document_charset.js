// The character set the document was decoded with.
// Answers { charset }.
return { charset: document.characterSet };
