// Puts the terminal views' services into the main view: the sessions the
// engine already runs, the window title that follows the active tab, the
// tab and pane shortcuts and palette entries, and the profile and
// highlighting pages of the settings.

import { platform } from '../base/api/platform';
import { addPaletteProvider, addSettingsPage, registerMainViewService } from '../base/main_view_slots';
import { HighlightSetEditor } from './highlight_editor';
import { startTerminalKeys, terminalPaletteItems } from './keys';
import { loadSessions } from './operations';
import { ProfileEditor } from './profile_editor';
import { tabsStore } from './tabs_store';

export function windowTitle(activeTitle: string | undefined): string {
  return activeTitle ? `${activeTitle} — Qorvane` : 'Qorvane';
}

function setTitle(title: string) {
  void platform()
    .setTitle(title)
    .catch(() => undefined);
}

export function startWindowTitle(): () => void {
  let shown: string | undefined;
  const follow = () => {
    const s = tabsStore.getState();
    const title = windowTitle(s.tabs.find((t) => t.sessionId === s.activeId)?.title);
    if (title !== shown) setTitle((shown = title));
  };
  follow();
  const unsubscribe = tabsStore.subscribe(follow);
  return () => {
    unsubscribe();
    setTitle('Qorvane');
  };
}

registerMainViewService(() => {
  void loadSessions();
  const stopTitle = startWindowTitle();
  const stopKeys = startTerminalKeys();
  return () => {
    stopTitle();
    stopKeys();
  };
});
addPaletteProvider('tabs', terminalPaletteItems);
addSettingsPage({ id: 'profiles', label: 'Profiles', tab: 'Profiles', section: 'Terminal', order: 20, view: ProfileEditor });
addSettingsPage({ id: 'highlighting', label: 'Highlighting', tab: 'Highlighting', section: 'Terminal', order: 30, view: HighlightSetEditor });
