// Names as the host tree orders them: without case or accents, numbers by
// value (node-2 before node-10). Every list of hosts or groups by name
// sorts by it, so a list reads in the tree's order of names.

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

export const compareNames = (a: string, b: string): number => collator.compare(a, b);
