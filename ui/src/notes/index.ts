// What the rest of the interface uses of this feature.

export { normalizeNote } from './note_text';
export { NoteEditor } from './note_editor';
export { Markdown } from './markdown_view';
