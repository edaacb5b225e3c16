// The mark on a tree row whose host or group has notes: their first line as
// its tooltip, and a click opens them.

import type { Group, Host, NodeRef } from '../base/api/types';
import { firstLine } from './note_text';
import { openNotes } from './notes_store';

export function NotesMark({ node, record }: { node: NodeRef; record: Host | Group }) {
  const notes = record.notes;
  const line = typeof notes === 'string' ? firstLine(notes) : '';
  if (!line) return null;
  return (
    <button
      type="button"
      tabIndex={-1}
      className="row-mark notes-mark"
      title={`Note: ${line}`}
      aria-label={`Note: ${line}`}
      onClick={(e) => {
        e.stopPropagation();
        openNotes(node);
      }}
    >
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
        <path fill="currentColor" d="M3 1h7l3 3v11H3V1Zm2 5v1h6V6H5Zm0 3v1h6V9H5Zm0 3v1h4v-1H5Z" />
      </svg>
    </button>
  );
}
