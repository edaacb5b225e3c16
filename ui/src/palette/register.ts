// Mounts the command palette and its button beside the sidebar search, and
// starts the global shortcuts.

import { mainViewExtras, registerMainViewService, sidebarSearchButtons } from '../base/main_view_slots';
import { PaletteHost, startGlobalKeys } from './palette';
import { PaletteButton } from './palette_button';

mainViewExtras.push(PaletteHost);
sidebarSearchButtons.push(PaletteButton);
registerMainViewService(() => startGlobalKeys());
