// Waits args.ms milliseconds. Answers {}.
await new Promise((resolve) => setTimeout(resolve, args.ms));
return {};
