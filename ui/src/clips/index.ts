// What the rest of the interface uses of this feature: the slot for actions
// on a clip's row; the clips otherwise plug into the main view and the
// terminal from register.ts.
export { clipRowActions, type ClipRowAction } from './clip_slots';
export type { Clip } from './types';
