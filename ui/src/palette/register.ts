// Mounts the command palette and its button beside the sidebar search,
// starts the global shortcuts, and ends the "New tab" menu with the palette
// and the list of shortcuts.

import { addNewTabMenuEntry, mainViewExtras, placeView, railButtons, registerMainViewService, sidebarSearchButtons } from '../base/main_view_slots';
import { openPalette, paletteStore, PaletteHost, startGlobalKeys } from './palette';
import { PaletteButton } from './palette_button';

mainViewExtras.push(PaletteHost);
sidebarSearchButtons.push(PaletteButton);
placeView(railButtons, 10, PaletteButton);
registerMainViewService(() => startGlobalKeys());
addNewTabMenuEntry({
  order: 90,
  items: () => [
    'separator',
    { label: 'Command palette…', onSelect: () => openPalette() },
    { label: 'Keyboard shortcuts', onSelect: () => paletteStore.setState({ shortcutsOpen: true }) },
  ],
});
