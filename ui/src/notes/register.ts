// Mounts the notes dialog in the main view and offers it on every host and
// group of the tree, whose rows show a mark while they have notes; puts the
// notes panel beside terminal tabs with its toggle on the tab strip, the
// tab menu, the palette and Ctrl+Shift+N; a lock closes the dialog and
// forgets unsaved edits.

import {
  addNodeAction, addPaletteProvider, addTerminalTabMenuEntry, mainViewExtras, registerMainViewService, terminalSidePanels, terminalTabButtons,
  treeNodeMarks,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { NotesDialogHost } from './notes_dialog';
import { NotesMark } from './notes_mark';
import { handleNotesKey, NotesSidePanel, NotesStripButton, terminalTabActive } from './notes_panel';
import { notesStore, notesToggleLabel, openNotes, toggleNotesPanel } from './notes_store';

mainViewExtras.push(NotesDialogHost);
treeNodeMarks.push(NotesMark);
terminalSidePanels.push(NotesSidePanel);
terminalTabButtons.push(NotesStripButton);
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

// Right after the SFTP side panel's entry.
addTerminalTabMenuEntry({
  order: 45,
  items: () => [{ label: notesToggleLabel(notesStore.getState().open), hint: 'Ctrl+Shift+N', onSelect: () => void toggleNotesPanel() }],
});

addPaletteProvider('notes', () =>
  terminalTabActive()
    ? [{ id: 'notes.panel', title: notesToggleLabel(notesStore.getState().open), group: 'Terminal', shortcut: 'Ctrl+Shift+N', run: () => void toggleNotesPanel() }]
    : [],
);

function onKey(event: KeyboardEvent) {
  if (!handleNotesKey(event)) return;
  event.preventDefault();
  event.stopPropagation();
}

registerMainViewService(() => {
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
});
