// What the rest of the interface uses of this feature.

export { firstLine, normalizeNote } from './note_text';
export { NoteEditor } from './note_editor';
export { openNotes } from './notes_store';
