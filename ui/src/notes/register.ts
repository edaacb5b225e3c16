// Mounts the notes dialog in the main view and offers it on every host and
// group of the tree, whose rows show a mark while they have notes; a lock
// closes it and forgets unsaved edits.

import { addNodeAction, mainViewExtras, treeNodeMarks } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { NotesDialogHost } from './notes_dialog';
import { NotesMark } from './notes_mark';
import { notesStore, openNotes } from './notes_store';

mainViewExtras.push(NotesDialogHost);
treeNodeMarks.push(NotesMark);
onResetOnLock(() => notesStore.setState({ dialog: null, dirty: new Map() }));
addNodeAction({
  id: 'notes',
  order: 10,
  menuLabel: 'Notes…',
  // A host's menu tells when it has no notes yet.
  menuHint: (kind, record) =>
    kind === 'host' && !(typeof record.notes === 'string' && record.notes.trim() !== '') ? 'None yet' : undefined,
  paletteTitle: (kind, name) => (kind === 'host' ? `Notes for ${name}…` : `Notes for group ${name}…`),
  run: (node) => openNotes(node),
});
