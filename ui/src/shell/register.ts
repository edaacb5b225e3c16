// Puts the feature views into the main view and the lock reset. Imported
// once by the main view.

import { GroupDialogHost } from '../editors/group_dialog';
import { HostWizardHost } from '../editors/host_wizard';
import { NotesDialogHost } from '../notes/notes_dialog';
import { notesStore } from '../notes/notes_store';
import { clearPrompts } from '../prompts/prompt_store';
import { PaletteButton } from '../palette/palette_button';
import { PaletteHost, startGlobalKeys } from '../palette/palette';
import { SettingsHost } from '../settings/settings_dialog';
import { mainViewExtras, registerMainViewService, sidebarSearchButtons } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import '../terminal/register';
import '../clips/register';
import '../session_logs/register';

mainViewExtras.push(HostWizardHost, GroupDialogHost, NotesDialogHost, SettingsHost, PaletteHost);
sidebarSearchButtons.push(PaletteButton);
registerMainViewService(() => startGlobalKeys());
onResetOnLock(clearPrompts);
onResetOnLock(() => notesStore.setState({ dialog: null, dirty: new Map() }));
