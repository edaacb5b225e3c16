// Actions other features add to each clip's row in the clips pane, after
// the clip's own buttons.

import type { Clip } from './types';

export interface ClipRowAction {
  // The icon's name and the button's title.
  glyph: string;
  title: string;
  run(clip: Clip): void;
}

export const clipRowActions: ClipRowAction[] = [];
