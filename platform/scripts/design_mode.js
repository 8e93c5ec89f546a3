// Turns the document's edit mode on or off (args.on).
// Answers null.
document.designMode = args.on ? 'on' : 'off';
return null;
