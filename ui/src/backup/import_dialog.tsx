// The import of a backup file, and the restore right after set-up: the
// file's card, its passphrase, the preview with a choice per differing
// entry (or replacing everything), the import and its report.

import { type FormEvent, useState } from 'react';

import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { Modal } from '../base/ui/modal';
import {
  KIND_LABELS,
  choiceKey,
  choiceOf,
  fileCardLines,
  itemLine,
  kindRows,
  previewSummary,
  replaceConfirmText,
  replaceDeletesText,
  reportText,
} from './backup_rules';
import {
  backupStore,
  closeFlow,
  finishFlow,
  readPreview,
  runImport,
  setAllTo,
  setChoice,
  setImportMode,
  type ImportFlow,
} from './backup_store';
import type { ImportChoice, ImportConflict, ImportPreview } from './types';

function FileCard({ flow }: { flow: ImportFlow }) {
  const [path, ...lines] = fileCardLines(flow.info);
  return (
    <div className="backup-file-card">
      <div className="backup-file-path">{path}</div>
      {lines.map((line) => (
        <div key={line} className="muted">
          {line}
        </div>
      ))}
    </div>
  );
}

function PassphraseStep({ flow }: { flow: ImportFlow }) {
  const [passphrase, setPassphrase] = useState('');
  function submit(event: FormEvent) {
    event.preventDefault();
    if (!flow.busy) void readPreview(passphrase);
  }
  return (
    <form className="backup-passphrase-step" onSubmit={submit}>
      <label className="field">
        <span className="field-label">Passphrase</span>
        <input type="password" autoComplete="off" value={passphrase} disabled={flow.busy} onChange={(e) => setPassphrase(e.target.value)} />
        <span className="field-hint">The passphrase chosen when this backup was made.</span>
      </label>
      {flow.error && (
        <div className="alert" role="alert">
          {flow.error}
        </div>
      )}
      <button type="submit" className="button primary" disabled={flow.busy || passphrase.length === 0}>
        {flow.busy ? 'Reading…' : 'Continue'}
      </button>
    </form>
  );
}

const dash = (n: number) => (n === 0 ? '–' : String(n));

function KindTable({ items }: { items: ImportConflict[] }) {
  return (
    <table className="backup-kinds">
      <thead>
        <tr>
          <th>Kind</th>
          <th>New</th>
          <th>Already here</th>
          <th>Different</th>
        </tr>
      </thead>
      <tbody>
        {kindRows(items).map((row) => (
          <tr key={row.kind} data-kind={row.kind}>
            <td>{KIND_LABELS[row.kind]?.many ?? row.kind}</td>
            <td>{dash(row.new)}</td>
            <td>{dash(row.same)}</td>
            <td>{dash(row.conflict)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const CHOICE_LABELS: Array<[ImportChoice, string]> = [
  ['skip', 'Skip (keep mine)'],
  ['replace', "Replace with the file's"],
  ['keepBoth', 'Keep both'],
];

function ConflictEntry({ item, choice, disabled }: { item: ImportConflict; choice: ImportChoice; disabled: boolean }) {
  const key = choiceKey(item);
  return (
    <li className="backup-conflict" data-item={key}>
      <div>
        <strong>{`${KIND_LABELS[item.kind]?.one ?? item.kind} ${item.name}`}</strong>
        {item.detail && <span className="muted"> {item.detail}</span>}
      </div>
      {item.existingName !== null && item.existingName !== item.name && (
        <div className="muted">{`Matches “${item.existingName}”`}</div>
      )}
      {item.differences.length > 0 && <div className="backup-differences">{item.differences.join(', ')}</div>}
      <div className="backup-choices" role="radiogroup" aria-label={`What to do with ${item.name}`}>
        {CHOICE_LABELS.filter(([value]) => value !== 'keepBoth' || item.keepBoth).map(([value, label]) => (
          <label key={value} className="radio">
            <input type="radio" name={key} checked={choice === value} disabled={disabled} onChange={() => setChoice(key, value)} />
            {label}
          </label>
        ))}
      </div>
    </li>
  );
}

function MergeView({ flow, preview }: { flow: ImportFlow; preview: ImportPreview }) {
  const conflicts = preview.items.filter((i) => i.status === 'conflict');
  const added = preview.items.filter((i) => i.status === 'new');
  const same = preview.items.filter((i) => i.status === 'same').length;
  const disabled = flow.busy;
  return (
    <>
      {preview.items.length > 0 && <KindTable items={preview.items} />}
      {conflicts.length > 0 ? (
        <section className="backup-conflicts" aria-label="Different from what you have">
          <h4>{`Different from what you have (${conflicts.length})`}</h4>
          <div className="toolbar">
            <span>Set all:</span>
            <button type="button" className="button small" disabled={disabled} onClick={() => setAllTo('skip')}>
              Skip
            </button>
            <button type="button" className="button small" disabled={disabled} onClick={() => setAllTo('replace')}>
              Replace
            </button>
            <button type="button" className="button small" disabled={disabled} onClick={() => setAllTo('keepBoth')}>
              Keep both
            </button>
          </div>
          <ul className="backup-conflict-list">
            {conflicts.map((item) => (
              <ConflictEntry key={choiceKey(item)} item={item} choice={choiceOf(item, flow.choices)} disabled={disabled} />
            ))}
          </ul>
        </section>
      ) : (
        <p>{added.length > 0 ? 'Nothing in the file conflicts with what you have.' : 'Everything in the file is already here.'}</p>
      )}
      {added.length > 0 && (
        <section className="backup-new" aria-label="New entries">
          <h4>{added.length === 1 ? '1 new entry' : `${added.length} new entries`}</h4>
          <ul>
            {added.map((item) => (
              <li key={choiceKey(item)}>{itemLine(item)}</li>
            ))}
          </ul>
        </section>
      )}
      {same > 0 && <p className="muted">{`${same} already here and unchanged.`}</p>}
    </>
  );
}

function PreviewStep({ flow, preview }: { flow: ImportFlow; preview: ImportPreview }) {
  return (
    <div className="backup-preview">
      <p className="backup-summary">{previewSummary(preview)}</p>
      {preview.notes.length > 0 && (
        <ul className="backup-notes">
          {preview.notes.map((note, i) => (
            <li key={i}>{note}</li>
          ))}
        </ul>
      )}
      {!flow.fromSetup && (
        <fieldset className="radio-cards" disabled={flow.busy}>
          <label className={flow.mode === 'merge' ? 'radio-card selected' : 'radio-card'}>
            <input type="radio" name="import-mode" checked={flow.mode === 'merge'} onChange={() => setImportMode('merge')} />
            <span className="radio-card-title">Merge</span>
            <span className="radio-card-text">Add what is new. You choose what happens to entries that differ.</span>
          </label>
          <label className={flow.mode === 'replaceAll' ? 'radio-card selected' : 'radio-card'}>
            <input type="radio" name="import-mode" checked={flow.mode === 'replaceAll'} onChange={() => setImportMode('replaceAll')} />
            <span className="radio-card-title">Replace everything</span>
            <span className="radio-card-text">Delete what Qorvane has in these categories, then import the file.</span>
          </label>
        </fieldset>
      )}
      {/* A restore follows the vault's creation: what it replaces are the new vault's defaults, nothing of the user's. */}
      {flow.mode === 'merge' && <MergeView flow={flow} preview={preview} />}
      {flow.mode === 'replaceAll' && !flow.fromSetup && <p className="backup-deletes">{replaceDeletesText(preview)}</p>}
      {flow.error && (
        <div className="alert" role="alert">
          {flow.error}
        </div>
      )}
    </div>
  );
}

function ReportStep({ flow }: { flow: ImportFlow }) {
  const report = flow.report!;
  return (
    <div className="backup-report">
      <p>{reportText(report, flow.fromSetup)}</p>
      {report.skipped.length > 0 && (
        <section aria-label="Skipped">
          <h4>{`Skipped (${report.skipped.length})`}</h4>
          <ul>
            {report.skipped.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        </section>
      )}
      {!flow.info.encrypted && <p className="muted">This file had no passwords or keys: add logins to the imported hosts where they need one.</p>}
    </div>
  );
}

async function importNow(flow: ImportFlow) {
  if (flow.mode === 'replaceAll' && !flow.fromSetup && flow.preview) {
    const confirmed = await confirmDialog({
      title: 'Replace everything?',
      message: replaceConfirmText(flow.preview),
      confirm: 'Delete and import',
      danger: true,
    });
    if (!confirmed) return;
  }
  await runImport();
}

export function ImportDialog({ flow }: { flow: ImportFlow }) {
  const running = flow.stage === 'running';
  const title = flow.fromSetup ? 'Restore from a backup' : 'Import a backup';
  let footer;
  if (flow.stage === 'done') {
    footer = (
      <button type="button" className="button primary" onClick={finishFlow}>
        {flow.fromSetup ? 'Open Qorvane' : 'Done'}
      </button>
    );
  } else if (flow.stage === 'preview' || running) {
    const replace = flow.mode === 'replaceAll';
    const label = running ? 'Importing…' : flow.fromSetup ? 'Restore' : replace ? 'Replace everything…' : 'Import';
    footer = (
      <>
        <button type="button" className="button" disabled={running} onClick={closeFlow}>
          Cancel
        </button>
        <button
          type="button"
          className={replace && !flow.fromSetup ? 'button danger' : 'button primary'}
          disabled={running || flow.busy || !flow.preview}
          onClick={() => void importNow(flow)}
        >
          {label}
        </button>
      </>
    );
  } else {
    footer = (
      <button type="button" className="button" disabled={flow.busy} onClick={closeFlow}>
        Cancel
      </button>
    );
  }
  return (
    <Modal title={title} onClose={running ? undefined : flow.stage === 'done' ? finishFlow : closeFlow} footer={footer} size="wide" className="backup-import-dialog">
      <FileCard flow={flow} />
      {flow.stage === 'passphrase' && <PassphraseStep flow={flow} />}
      {(flow.stage === 'preview' || running) && flow.preview && <PreviewStep flow={flow} preview={flow.preview} />}
      {flow.stage === 'preview' && !flow.preview && <p className="muted">Reading…</p>}
      {flow.stage === 'done' && flow.report && <ReportStep flow={flow} />}
    </Modal>
  );
}

// Mounted wherever an import can run: the main view, and the restore offer
// in front of it.
export function ImportDialogHost() {
  const flow = useStore(backupStore, (s) => s.flow);
  return flow ? <ImportDialog flow={flow} /> : null;
}
