// What the rest of the interface uses of this feature: nothing, since the
// clips plug into the main view and the terminal from register.ts.
export {};
