// What the rest of the interface uses of this feature.

export { captureCopiedText, clipsStore, togglePane } from './clips_store';
export { SudoPasswordBar } from './sudo_bar';
export { ClipsPane } from './clips_pane';
export { paneToggleLabel } from './commands';
