// What the rest of the interface uses of this feature: nothing; its page
// plugs into the settings dialog from register.ts.

export {};
