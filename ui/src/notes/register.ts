// Mounts the notes dialog in the main view; a lock closes it and forgets
// unsaved edits.

import { mainViewExtras } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { NotesDialogHost } from './notes_dialog';
import { notesStore } from './notes_store';

mainViewExtras.push(NotesDialogHost);
onResetOnLock(() => notesStore.setState({ dialog: null, dirty: new Map() }));
