// The note text area with its Write / Preview switch and size line.

import { type KeyboardEvent, useState } from 'react';

import { Markdown } from './markdown_view';
import { NOTE_LIMIT, NOTE_NEAR, noteBytes, noteSize } from './note_text';

const PLACEHOLDER = 'Runbooks, quirks, contacts…\n\n## Restart\n- Run `sudo systemctl restart app`\n- **Call** [on-call](https://wiki.example.com/oncall) if it fails';

export function NoteEditor({
  value,
  onChange,
  rows = 14,
  label = 'Notes',
  hideLabel = false,
  onSave,
  onCancel,
  autoFocus = false,
}: {
  value: string;
  onChange(text: string): void;
  rows?: number;
  label?: string;
  hideLabel?: boolean;
  onSave?(): void;
  onCancel?(): void;
  autoFocus?: boolean;
}) {
  const [mode, setMode] = useState<'write' | 'preview'>('write');
  const bytes = noteBytes(value);
  const over = bytes > NOTE_LIMIT;

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (onSave && event.ctrlKey && !event.shiftKey && !event.altKey && (event.key === 's' || event.key === 'S')) {
      event.preventDefault();
      onSave();
    } else if (onCancel && event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  }

  return (
    <div className="field note-editor">
      <div className="note-head">
        <span className={hideLabel ? 'visually-hidden' : 'field-label'}>{label}</span>
        <div className="segmented" role="group" aria-label="Note view">
          <button type="button" aria-pressed={mode === 'write'} title="Edit the note's text (Markdown)" onClick={() => setMode('write')}>
            Write
          </button>
          <button type="button" aria-pressed={mode === 'preview'} title="Show the note as it will look" onClick={() => setMode('preview')}>
            Preview
          </button>
        </div>
      </div>
      {mode === 'write' ? (
        <textarea
          rows={rows}
          spellCheck
          autoFocus={autoFocus}
          aria-label={label}
          placeholder={PLACEHOLDER}
          value={value}
          aria-invalid={over || undefined}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
        />
      ) : value.trim() ? (
        <div className="note-preview">
          <Markdown text={value} />
        </div>
      ) : (
        <p className="note-empty">Nothing to preview.</p>
      )}
      {over ? (
        <span className="note-size error">{`Too long: ${noteSize(bytes)} of 64 KiB. Shorten the note to save it.`}</span>
      ) : (
        <span className={bytes > NOTE_NEAR ? 'note-size warning' : 'note-size'}>
          {`Markdown. ${noteSize(bytes)} of 64 KiB. Links open in your browser after a confirmation.`}
        </span>
      )}
    </div>
  );
}
