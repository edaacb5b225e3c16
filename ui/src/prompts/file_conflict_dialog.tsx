// "File already exists": the engine asks what to do with one file of a
// transfer whose target is already there. The answer may hold for every
// other conflict of the same transfer batch.

import { useState } from 'react';

import { formatBytes } from '../base/bytes';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { formatTime, type TransferInfo, transfersStore } from '../files';
import type { PromptRequest } from './prompt_store';
import type { PromptResponse } from './types';

type ConflictAction = Extract<PromptResponse, { kind: 'conflict' }>['action'];

// Sizes come as numbers or as numeric texts; anything else is unknown.
export function conflictNumber(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return Number(value);
  return null;
}

export interface ConflictFacts {
  context: string;
  target: string;
  incoming: { size: string; modified: string; newer: boolean };
  existing: { size: string; modified: string; newer: boolean };
  // Other files of the batch still queued or running.
  moreQueued: number;
}

// What the dialog shows. The engine sends modification times in seconds.
export function conflictFacts(kind: Record<string, unknown>, list: readonly TransferInfo[]): ConflictFacts {
  const transfer = list.find((t) => t.id === kind.transferId);
  const sourceTime = conflictNumber(kind.sourceModified);
  const targetTime = conflictNumber(kind.targetModified);
  const known = sourceTime !== null && targetTime !== null && sourceTime !== targetTime;
  const side = (size: unknown, time: number | null, newer: boolean) => {
    const bytes = conflictNumber(size);
    return { size: bytes === null ? '?' : formatBytes(bytes), modified: time === null ? '?' : formatTime(time), newer };
  };
  const batch = transfer?.batch;
  return {
    context: transfer ? `File transfer: ${transfer.fromLabel} → ${transfer.toLabel}` : 'File transfer',
    target: typeof kind.target === 'string' ? kind.target : '',
    incoming: side(kind.sourceSize, sourceTime, known && sourceTime! > targetTime!),
    existing: side(kind.targetSize, targetTime, known && targetTime! > sourceTime!),
    moreQueued: list.filter(
      (t) => t.batch === batch && t.id !== transfer?.id && (t.state.state === 'queued' || t.state.state === 'running'),
    ).length,
  };
}

const BUTTONS: Array<{ action: ConflictAction; label: string; tip: string }> = [
  { action: 'cancel', label: 'Cancel transfer', tip: 'Stops the whole transfer instead of copying this file.' },
  { action: 'skip', label: 'Skip', tip: 'Leaves the existing file as it is and does not copy this one.' },
  { action: 'rename', label: 'Keep both', tip: 'Saves the incoming file under a new name and keeps the existing one.' },
  {
    action: 'overwriteIfNewer',
    label: 'Overwrite if newer',
    tip: 'Replaces the existing file only if the incoming one is newer. A replaced file cannot be recovered.',
  },
  { action: 'overwrite', label: 'Overwrite', tip: 'Replaces the existing file with the incoming one. This cannot be undone.' },
];

export function FileConflictDialog({
  request,
  answer,
}: {
  request: PromptRequest;
  answer(action: ConflictAction, applyToAll: boolean): void;
}) {
  const [all, setAll] = useState(false);
  const list = useStore(transfersStore, (s) => s.list);
  const facts = conflictFacts(request.kind, list);
  const row = (label: string, side: ConflictFacts['incoming']) => (
    <tr>
      <th scope="row">{label}</th>
      <td className="num">{side.size}</td>
      <td>
        {side.modified} {side.newer && <span className="chip accent">newer</span>}
      </td>
    </tr>
  );
  return (
    <Modal
      layer="prompt"
      className="conflict-dialog"
      title="File already exists"
      onClose={() => answer('cancel', false)}
      footer={
        <>
          {BUTTONS.map((b) => (
            <button key={b.action} type="button" className={b.action === 'overwrite' ? 'button primary' : 'button'}
              data-autofocus={b.action === 'overwrite' ? '' : undefined}
              title={all ? `${b.tip} Applies to every conflict in this transfer.` : b.tip}
              onClick={() => answer(b.action, all)}>
              {b.label}
            </button>
          ))}
        </>
      }
    >
      <p className="modal-context">{facts.context}</p>
      <p>{`${facts.target} already exists.`}</p>
      <table className="conflict-table">
        <thead>
          <tr>
            <th />
            <th>Size</th>
            <th>Modified</th>
          </tr>
        </thead>
        <tbody>
          {row('Incoming', facts.incoming)}
          {row('Existing', facts.existing)}
        </tbody>
      </table>
      <p className="field-hint">Keep both saves the incoming file under a new name, such as "report (1).txt".</p>
      <label className="check">
        <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
        {`Apply to all conflicts in this transfer${facts.moreQueued > 0 ? ` (${facts.moreQueued} more queued)` : ''}`}
      </label>
    </Modal>
  );
}
