// The clips' shortcuts and palette entries.

import { dialogOpen } from '../base/ui/modal';
import type { PaletteItem } from '../base/main_view_slots';
import { activeTerminal } from '../terminal';
import { clipsStore, openPicker, togglePane } from './clips_store';

// Ctrl+Shift+B shows or hides the pane; Ctrl+Shift+Space opens the picker.
export function handleClipsKey(e: KeyboardEvent): boolean {
  if (e.metaKey || e.altKey || !e.ctrlKey || !e.shiftKey || dialogOpen()) return false;
  if (e.key.toLowerCase() === 'b') {
    togglePane();
    return true;
  }
  if (e.code === 'Space' || e.key === ' ') {
    openPicker();
    return true;
  }
  return false;
}

export function startClipsKeys(target: Window = window): () => void {
  const listener = (e: KeyboardEvent) => {
    if (handleClipsKey(e)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  target.addEventListener('keydown', listener, true);
  return () => target.removeEventListener('keydown', listener, true);
}

export function paneToggleLabel(open: boolean): string {
  return open ? 'Hide clips pane' : 'Show clips pane';
}

export function clipsPaletteItems(): PaletteItem[] {
  const items: PaletteItem[] = [
    { id: 'clips.pane', title: paneToggleLabel(clipsStore.getState().paneOpen), group: 'Clips', shortcut: 'Ctrl+Shift+B', run: togglePane },
  ];
  if (activeTerminal() !== undefined) {
    items.push({ id: 'clips.send', title: 'Send a clip…', group: 'Clips', shortcut: 'Ctrl+Shift+Space', run: openPicker });
  }
  return items;
}
