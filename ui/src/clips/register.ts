// Puts the clips into the main view: the quick picker and the placeholder
// dialog, the status-bar button, the tracking of the active host, the
// shortcuts, the palette entries, the settings page and the reset on lock;
// and into the terminal: the pane beside the tabs with its entry on a tab's
// menu, the sudo password bar of each pane and the capture of copied text.

import {
  addPaletteProvider, addSettingsPage, addTerminalTabMenuEntry, mainViewExtras, placeView, registerMainViewService, sessionsAreaPanels, statusBarItems,
  terminalCopyListeners, terminalPaneBars,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { ClipsButton } from './clips_button';
import { ClipsPaneHost } from './clips_pane';
import { captureCopiedText, clipsStore, followActiveHost, resetClipsOnLock, togglePane } from './clips_store';
import { clipsPaletteItems, paneToggleLabel, startClipsKeys } from './commands';
import { PlaceholderDialogHost } from './placeholder_dialog';
import { QuickClipPickerHost } from './quick_picker';
import { ClipsPage } from './settings_page';
import { SudoPasswordBar } from './sudo_bar';

mainViewExtras.push(QuickClipPickerHost, PlaceholderDialogHost);
placeView(statusBarItems, 50, ClipsButton);
registerMainViewService(() => {
  const stopFollowing = followActiveHost();
  const stopKeys = startClipsKeys();
  return () => {
    stopFollowing();
    stopKeys();
  };
});
onResetOnLock(resetClipsOnLock);
addPaletteProvider('clips', clipsPaletteItems);
addSettingsPage({ id: 'clips', label: 'Clips', tab: 'Clips', section: 'Terminal', order: 40, view: ClipsPage });

sessionsAreaPanels.push(ClipsPaneHost);
terminalPaneBars.push(SudoPasswordBar);
terminalCopyListeners.push(captureCopiedText);
addTerminalTabMenuEntry({
  order: 70,
  items: () => [{ label: paneToggleLabel(clipsStore.getState().paneOpen), hint: 'Ctrl+Shift+B', onSelect: togglePane }],
});
