// Puts the clips into the main view: the quick picker and the placeholder
// dialog, the status-bar button, the tracking of the active host, the
// shortcuts, the palette entries, the settings page and the reset on lock.

import { addPaletteProvider, addSettingsPage, mainViewExtras, registerMainViewService, statusBarItems } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { ClipsButton } from './clips_button';
import { followActiveHost, resetClipsOnLock } from './clips_store';
import { clipsPaletteItems, startClipsKeys } from './commands';
import { PlaceholderDialogHost } from './placeholder_dialog';
import { QuickClipPickerHost } from './quick_picker';
import { ClipsPage } from './settings_page';

mainViewExtras.push(QuickClipPickerHost, PlaceholderDialogHost);
statusBarItems.push(ClipsButton);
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
