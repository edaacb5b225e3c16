// The notes dialog of a host or group: its own note, then the notes of the
// groups above it, nearest first.

import { useEffect, useMemo, useState } from 'react';

import { notesApi } from './api';
import { errorMessage, formMessage, isApiError } from '../base/api/errors';
import type { Group, Host, NodeRef } from '../base/api/types';
import { Modal } from '../base/ui/modal';
import { confirmDialog } from '../base/ui/dialogs';
import { coreDataStore, refreshTree } from '../base/core_data';
import { useStore } from '../base/store';
import { ancestorChain, buildTreeIndex, parentOfGroup, parentOfHost } from '../tree';
import { Markdown } from './markdown_view';
import { NoteEditor } from './note_editor';
import { NOTE_LIMIT, noteBytes, normalizeNote } from './note_text';
import { discardEdits, notesStore, setDirty } from './notes_store';

function NoteSection({ node, record, name, editorId, emptyText }: { node: NodeRef; record: Host | Group; name: string; editorId: string; emptyText: string }) {
  const stored = typeof record.notes === 'string' ? record.notes : '';
  const [editing, setEditing] = useState(false);
  const [base, setBase] = useState('');
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    setDirty(editorId, editing && text !== base ? node : null);
  }, [editing, text, base, editorId, node]);
  useEffect(() => () => setDirty(editorId, null), [editorId]);

  function start() {
    setBase(stored);
    setText(stored);
    setError(null);
    setEditing(true);
  }

  async function cancel() {
    if (text !== base) {
      const ok = await confirmDialog({
        title: 'Discard note changes?',
        message: `Discard your changes to the note for ${name}?`,
        confirm: 'Discard changes',
        cancel: 'Keep editing',
        danger: true,
      });
      if (!ok) return;
    }
    setEditing(false);
  }

  async function save() {
    if (saving) return;
    if (noteBytes(text) > NOTE_LIMIT) {
      setError("The note is too long: the limit is 64 KiB. Shorten it, or move part of it to the group's note.");
      return;
    }
    const now = normalizeNote(stored);
    const next = normalizeNote(text);
    if (now !== normalizeNote(base) && now !== next) {
      const replace = await confirmDialog({
        title: 'Note changed elsewhere',
        message: `The note for ${name} was changed after you started editing it, in another window or editor. Replace it with your version?`,
        confirm: 'Replace it',
        cancel: 'Keep editing',
        danger: true,
      });
      if (!replace) return;
    }
    setSaving(true);
    try {
      await notesApi.setNotes(node, next);
      await refreshTree();
      setEditing(false);
    } catch (e) {
      setError(isApiError(e) && e.code === 'invalidInput' ? formMessage(e.message) : `Could not save the note: ${errorMessage(e)}`);
    } finally {
      setSaving(false);
    }
  }

  if (editing) {
    return (
      <div className="note-section">
        <NoteEditor value={text} onChange={setText} hideLabel autoFocus onSave={() => void save()} onCancel={() => void cancel()} label={`Note for ${name}`} />
        <p className="fine">Ctrl+S saves, Esc cancels</p>
        {error && <div className="alert" role="alert">{error}</div>}
        <div className="toolbar end">
          <button type="button" className="button" title="Stop editing without saving (Esc)" onClick={() => void cancel()}>
            Cancel
          </button>
          <button type="button" className="button primary" title="Save this note (Ctrl+S)" disabled={saving} onClick={() => void save()}>
            Save
          </button>
        </div>
      </div>
    );
  }
  const empty = stored.trim() === '';
  return (
    <div className="note-section">
      {empty ? <p className="note-empty">{emptyText}</p> : <Markdown text={stored} />}
      <div>
        <button
          type="button"
          className="button small"
          aria-label={empty ? `Add note for ${name}` : `Edit note for ${name}`}
          title={empty ? 'Write a note. Notes use Markdown.' : 'Edit this note. Notes use Markdown.'}
          onClick={start}
        >
          {empty ? 'Add note' : 'Edit'}
        </button>
      </div>
    </div>
  );
}

export function NotesStack({ node, place }: { node: NodeRef; place: string }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const index = useMemo(() => buildTreeIndex(tree), [tree]);
  const record = node.kind === 'host' ? index.hosts.get(node.id) : index.groups.get(node.id);
  if (!record) return <p className="muted">{node.kind === 'host' ? 'This host no longer exists.' : 'This group no longer exists.'}</p>;
  const parent = node.kind === 'host' ? parentOfHost(index, record as Host) : parentOfGroup(index, record as Group);
  return (
    <div className="section">
      <NoteSection
        node={node}
        record={record}
        name={record.name}
        editorId={`${place}${node.kind}:${node.id}`}
        emptyText={node.kind === 'host' ? 'No note for this host yet.' : 'No note for this group yet.'}
      />
      {ancestorChain(index, parent).map((g) => {
        const has = typeof g.notes === 'string' && g.notes.trim() !== '';
        return (
          <details key={g.id} className="group-note" open={has}>
            <summary>
              Group {g.name} {!has && <span className="muted">no note</span>}
            </summary>
            <NoteSection node={{ kind: 'group', id: g.id }} record={g} name={`the group ${g.name}`} editorId={`${place}group:${g.id}`} emptyText="No note for this group yet." />
          </details>
        );
      })}
    </div>
  );
}

async function closeDialog() {
  if (await discardEdits('dialog:')) notesStore.setState({ dialog: null });
}

export function NotesDialogHost() {
  const node = useStore(notesStore, (s) => s.dialog);
  const tree = useStore(coreDataStore, (s) => s.tree);
  if (!node) return null;
  const record = node.kind === 'host' ? tree.hosts.find((h) => h.id === node.id) : tree.groups.find((g) => g.id === node.id);
  const title = node.kind === 'host' ? `Notes · ${record?.name ?? ''}` : `Notes · group ${record?.name ?? ''}`;
  return (
    <Modal
      title={title}
      size="wide"
      onClose={() => void closeDialog()}
      footer={
        <button type="button" className="button" onClick={() => void closeDialog()}>
          Close
        </button>
      }
    >
      <NotesStack node={node} place="dialog:" />
    </Modal>
  );
}
