// The file panes' dialogs: a name for a new folder, a new file or a
// rename, and an entry's properties with its permissions and owner.

import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { Modal } from '../base/ui/modal';
import { formatSize, formatTime, nameProblem, ownerText, permissionLetters } from './paths';
import type { FsEntry } from './types';

export function NameDialog(props: {
  title: string;
  field: string;
  preset: string;
  button: string;
  onCancel(): void;
  onDone(name: string): void;
}) {
  const [name, setName] = useState(props.preset);
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // The name up to its last dot is preselected, so typing keeps the extension.
    const dot = props.preset.lastIndexOf('.');
    input.current?.setSelectionRange(0, dot > 0 ? dot : props.preset.length);
  }, [props.preset]);
  function submit() {
    const trimmed = name.trim();
    if (trimmed === '') return;
    const wrong = nameProblem(trimmed);
    if (wrong) {
      setProblem(wrong);
      return;
    }
    props.onDone(trimmed);
  }
  return (
    <Modal title={props.title} onClose={props.onCancel} size="narrow"
      footer={
        <>
          <button type="button" className="button" onClick={props.onCancel}>Cancel</button>
          <button type="button" className="button primary" onClick={submit}>{props.button}</button>
        </>
      }>
      <label className="field">
        <span className="field-label">{props.field}</span>
        <input ref={input} value={name} autoFocus onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && submit()} />
      </label>
      {problem && <p className="field-error" role="alert">{problem}</p>}
    </Modal>
  );
}

// The name cell of a row while it is being renamed: Enter or leaving the
// field commits, Escape cancels. Keys stay in the field, so the list's own
// keys do nothing meanwhile.
export function NameEditor(props: { entry: FsEntry; onDone(name: string): void; onCancel(): void }) {
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  useEffect(() => {
    const field = input.current;
    if (!field) return;
    field.focus();
    // A file's name is selected up to its last dot, so typing keeps the extension.
    const dot = props.entry.kind === 'dir' ? -1 : props.entry.name.lastIndexOf('.');
    field.setSelectionRange(0, dot > 0 ? dot : props.entry.name.length);
  }, [props.entry]);
  const end = (commit: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (commit) props.onDone(input.current?.value ?? props.entry.name);
    else props.onCancel();
  };
  return (
    <input ref={input} className="file-rename" defaultValue={props.entry.name} aria-label={`New name for ${props.entry.name}`}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') end(true);
        if (e.key === 'Escape') end(false);
      }}
      onBlur={() => end(true)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => e.stopPropagation()} />
  );
}

const BITS: Array<[string, number]> = [
  ['Owner', 6],
  ['Group', 3],
  ['Others', 0],
];

export function PropertiesDialog(props: {
  entry: FsEntry;
  local: boolean;
  onClose(): void;
  // Where a link points (asked for links only).
  readLink?(): Promise<string>;
  // Only what changed: the permission bits, or null; each id, or null.
  onApply(mode: number | null, uid: number | null, gid: number | null): Promise<void>;
}) {
  const { entry } = props;
  const start = entry.mode ?? 0;
  const [mode, setMode] = useState(start);
  const [octal, setOctal] = useState(start.toString(8).padStart(4, '0'));
  const [uid, setUid] = useState(entry.uid === null ? '' : String(entry.uid));
  const [gid, setGid] = useState(entry.gid === null ? '' : String(entry.gid));
  const [problem, setProblem] = useState('');
  const [target, setTarget] = useState<string | null>(null);
  const { readLink } = props;
  useEffect(() => {
    if (entry.kind !== 'symlink' || !readLink) return;
    let live = true;
    readLink().then(
      (text) => live && setTarget(text),
      (e: unknown) => live && setTarget(`unknown (${errorMessage(e)})`),
    );
    return () => {
      live = false;
    };
  }, [entry.kind, readLink]);
  const type = entry.kind === 'dir' ? 'Folder' : entry.linkToDir ? 'Link to a folder' : entry.kind === 'symlink' ? 'Link' : entry.kind === 'file' ? 'File' : 'Other';

  function setBit(bit: number, on: boolean) {
    const next = on ? mode | bit : mode & ~bit;
    setMode(next);
    setOctal(next.toString(8).padStart(4, '0'));
  }

  async function apply() {
    if (!/^[0-7]{3,4}$/.test(octal)) {
      setProblem('The mode must be 3 or 4 octal digits, e.g. 0755.');
      return;
    }
    const isId = (t: string) => t.trim() === '' || /^\d+$/.test(t.trim());
    if (!isId(uid) || !isId(gid)) {
      setProblem('Owner and group IDs must be whole numbers.');
      return;
    }
    const bits = parseInt(octal, 8) & 0o7777;
    const changedId = (t: string, was: number | null) => (t.trim() === '' || Number(t) === was ? null : Number(t));
    try {
      await props.onApply(bits !== (start & 0o7777) ? bits : null, changedId(uid, entry.uid), changedId(gid, entry.gid));
    } catch (e) {
      setProblem(errorMessage(e));
    }
  }

  const remote = !props.local && entry.mode !== null;
  return (
    <Modal title={`Properties: ${entry.name}`} onClose={props.onClose}
      footer={
        <>
          <button type="button" className="button" onClick={props.onClose}>Close</button>
          {remote && (
            <button type="button" className="button primary" title="Changes the permissions and owner of this item on the server." onClick={() => void apply()}>
              Apply
            </button>
          )}
        </>
      }>
      <dl className="file-properties">
        <dt>Name</dt><dd>{entry.name}</dd>
        <dt>Location</dt><dd>{entry.path}</dd>
        <dt>Type</dt><dd>{type}</dd>
        {entry.kind === 'symlink' && (<><dt>Link to</dt><dd className="mono">{target ?? '…'}</dd></>)}
        {entry.kind !== 'dir' && (<><dt>Size</dt><dd>{formatSize(entry.size)} ({entry.size.toLocaleString('en-US')} bytes)</dd></>)}
        <dt>Modified</dt><dd>{entry.modified === null ? 'Unknown' : formatTime(entry.modified)}</dd>
        {!props.local && (
          <>
            <dt>Owner</dt>
            <dd>{`${entry.owner ?? entry.uid ?? '?'}:${entry.group ?? entry.gid ?? '?'} (uid ${entry.uid ?? '?'}, gid ${entry.gid ?? '?'})`}</dd>
          </>
        )}
        <dt>Permissions</dt><dd className="mono">{permissionLetters(entry.mode)} {props.local ? ownerText(entry.owner, entry.group, entry.uid, entry.gid) : ''}</dd>
      </dl>
      {props.local && <p>Permissions on this computer are managed by the operating system and are shown read-only here.</p>}
      {remote && (
        <div className="file-permissions">
          <table>
            <thead><tr><th /><th>Read</th><th>Write</th><th>Execute</th></tr></thead>
            <tbody>
              {BITS.map(([who, shift]) => (
                <tr key={who}>
                  <th>{who}</th>
                  {[4, 2, 1].map((b) => (
                    <td key={b}>
                      <input type="checkbox" aria-label={`${who} ${b === 4 ? 'read' : b === 2 ? 'write' : 'execute'}`}
                        checked={(mode & (b << shift)) !== 0} onChange={(e) => setBit(b << shift, e.target.checked)} />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          <label className="field">
            <span className="field-label">Mode (octal)</span>
            <input value={octal} maxLength={4} onChange={(e) => {
              setOctal(e.target.value);
              if (/^[0-7]{3,4}$/.test(e.target.value)) setMode(parseInt(e.target.value, 8));
            }} />
          </label>
          <label className="field"><span className="field-label">Owner ID (uid)</span><input value={uid} onChange={(e) => setUid(e.target.value)} /></label>
          <label className="field"><span className="field-label">Group ID (gid)</span><input value={gid} onChange={(e) => setGid(e.target.value)} /></label>
          <p className="fine">Changing the owner usually needs root on the server.</p>
          {entry.kind === 'symlink' && <p className="fine">Changes apply to the link itself, never to what it points to.</p>}
        </div>
      )}
      {problem && <p className="field-error" role="alert">{problem}</p>}
    </Modal>
  );
}
