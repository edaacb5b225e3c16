// What the rest of the interface uses of this feature: nothing, since the
// settings dialog and its pages plug into the main view from register.ts.
export {};
