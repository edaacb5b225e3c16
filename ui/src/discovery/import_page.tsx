// The "Import" page: hosts from PuTTY's saved sessions or a registry
// export, from a CSV file, and from the OpenSSH client configuration. The
// PuTTY and CSV sources show a preview first (duplicates, new groups, jump
// hosts, credentials) and import only the ticked rows.

import { useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { ImportReportBox, type ImportReport } from '../settings';
import { discoveryApi } from './api';
import { importRowNotes, importRowState, initialImportSelection } from './discovery_rules';
import type { HostImportPreview, HostImportSource } from './types';


function PreviewTable({ preview, chosen, onChange }: { preview: HostImportPreview; chosen: Set<number>; onChange(next: Set<number>): void }) {
  return (
    <table className="table">
      <thead>
        <tr>
          <th />
          <th>Name</th>
          <th>Address</th>
          <th>User</th>
          <th>Group</th>
          <th>Notes</th>
        </tr>
      </thead>
      <tbody>
        {preview.rows.map((row) => {
          const state = importRowState(row);
          return (
            <tr key={row.index} className={`import-row ${state}`}>
              <td>
                <input
                  type="checkbox"
                  aria-label={`Import ${row.name}`}
                  disabled={state === 'error'}
                  checked={chosen.has(row.index)}
                  onChange={(e) => {
                    const next = new Set(chosen);
                    if (e.target.checked) next.add(row.index);
                    else next.delete(row.index);
                    onChange(next);
                  }}
                />
              </td>
              <td>{row.name}</td>
              <td>{row.port === 22 ? row.address : `${row.address}:${row.port}`}</td>
              <td>{row.username ?? ''}</td>
              <td>{row.groupPath.join('/')}</td>
              <td>
                {importRowNotes(row).map((note, i) => (
                  <div key={i} className={i < row.errors.length ? 'field-error' : 'muted'}>
                    {note}
                  </div>
                ))}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function ImportPage() {
  const [preview, setPreview] = useState<HostImportPreview | null>(null);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [report, setReport] = useState<ImportReport | null>(null);
  const [busy, setBusy] = useState(false);

  async function show(source: HostImportSource) {
    setReport(null);
    try {
      const next = await discoveryApi.previewHostImport(source);
      setPreview(next);
      setChosen(initialImportSelection(next.rows));
    } catch (error) {
      setPreview(null);
      toast.error(errorMessage(error));
    }
  }

  async function pick(kind: 'puttyRegFile' | 'csv') {
    const path = await platform().pickFile({
      title: kind === 'csv' ? 'Choose a CSV host file' : 'Choose a registry export (.reg)',
      filters: [kind === 'csv' ? { name: 'CSV files', extensions: ['csv', 'txt'] } : { name: 'Registry exports', extensions: ['reg'] }],
    });
    if (path) await show({ kind, path });
  }

  async function apply() {
    if (!preview) return;
    setBusy(true);
    try {
      const done = await discoveryApi.importHosts(preview.source, preview.digest, [...chosen]);
      setReport(done);
      setPreview(null);
    } catch (error) {
      toast.error(`Import failed: ${errorMessage(error)}`);
    } finally {
      setBusy(false);
    }
  }

  async function saveTemplate() {
    const path = await platform().pickSaveFile({ title: 'Save CSV template', defaultPath: 'hosts.csv', filters: [{ name: 'CSV files', extensions: ['csv'] }] });
    if (!path) return;
    try {
      await discoveryApi.saveHostImportTemplate(path);
      toast.success(`Saved the template to ${path}.`);
    } catch (error) {
      toast.error(errorMessage(error));
    }
  }

  async function importOpenSsh(path: string | null) {
    setReport(null);
    try {
      setReport(await discoveryApi.importOpenSshConfig(path, null));
    } catch (error) {
      toast.error(`Import failed: ${errorMessage(error)}`);
    }
  }

  async function pickOpenSsh() {
    const path = await platform().pickFile({ title: 'Choose an OpenSSH client configuration' });
    if (path) await importOpenSsh(path);
  }

  return (
    <div className="settings-page">
      <section>
        <h3>PuTTY</h3>
        <p className="muted">PuTTY keeps its saved sessions in ~/.putty/sessions on this computer; sessions exported from Windows come as .reg files.</p>
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void show({ kind: 'puttyRegistry' })}>
            Import PuTTY sessions
          </button>
          <button type="button" className="button" onClick={() => void pick('puttyRegFile')}>
            Import a .reg file…
          </button>
        </div>
      </section>
      <section>
        <h3>CSV file</h3>
        <p className="muted">One host per row; the first row names the columns, and only an address column is required.</p>
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void pick('csv')}>
            Import a CSV file…
          </button>
          <button type="button" className="button" onClick={() => void saveTemplate()}>
            Save a template…
          </button>
        </div>
      </section>
      <section>
        <h3>OpenSSH</h3>
        <p className="muted">The hosts of an OpenSSH client configuration, with their key files and jump hosts.</p>
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void importOpenSsh(null)}>
            Import ~/.ssh/config
          </button>
          <button type="button" className="button" onClick={() => void pickOpenSsh()}>
            Import another file…
          </button>
        </div>
      </section>
      {preview && (
        <section aria-label="Import preview">
          <h3>{`Preview: ${preview.sourceLabel}`}</h3>
          {preview.notes.map((note, i) => (
            <div key={i} className="muted">
              {note}
            </div>
          ))}
          {preview.unknownColumns.length > 0 && <div className="muted">{`Columns left out: ${preview.unknownColumns.join(', ')}`}</div>}
          <PreviewTable preview={preview} chosen={chosen} onChange={setChosen} />
          <div className="toolbar end">
            <button type="button" className="button" onClick={() => setPreview(null)}>
              Cancel
            </button>
            <button type="button" className="button primary" disabled={busy || chosen.size === 0} onClick={() => void apply()}>
              {`Import ${chosen.size} ${chosen.size === 1 ? 'host' : 'hosts'}`}
            </button>
          </div>
        </section>
      )}
      {report && <ImportReportBox report={report} />}
    </div>
  );
}
