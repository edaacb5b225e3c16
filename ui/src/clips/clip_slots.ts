// Actions other features add to each clip's row in the clips pane, after
// the clip's own buttons.

import type { Clip } from './types';

export interface ClipRowAction {
  // The icon's name and the button's title.
  glyph: string;
  title: string;
  // `terminals`: the session ids the pane's "Send to" reaches now.
  run(clip: Clip, terminals: string[]): void;
}

export const clipRowActions: ClipRowAction[] = [];
