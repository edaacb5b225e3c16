// The "Import" page: hosts from PuTTY's saved sessions or a registry
// export, from a CSV file, from the OpenSSH client configuration, and the
// way into network discovery. The PuTTY and CSV sources show a preview
// first (duplicates, new groups, jump hosts, credentials) and import only
// the ticked rows; the OpenSSH configuration imports at once.

import { useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { env } from '../base/api/env';
import { platform } from '../base/api/platform';
import { toast } from '../base/ui/toasts';
import { ViewLinkButton } from '../base/ui/view_link_button';
import { ImportReportBox, type ImportReport } from '../settings';
import { discoveryApi } from './api';
import {
  importRowDetails, importRowProblems, importRowState, importRowTarget, importSelectionText, initialImportSelection, selectableRows,
} from './discovery_rules';
import { openDiscovery } from './discovery_store';
import type { HostImportPreview, HostImportSource } from './types';

export const CSV_HEADER = 'name,address,port,username,group,tags,notes,jump host,credential';

const upperFirst = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function downloadTemplate(): void {
  const url = URL.createObjectURL(new Blob([`${CSV_HEADER}\r\n`], { type: 'text/csv' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'qor-hosts.csv';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function PreviewTable({ preview, chosen, onChange }: { preview: HostImportPreview; chosen: Set<number>; onChange(next: Set<number>): void }) {
  const csv = preview.source.kind === 'csv';
  return (
    <table className="table">
      <thead>
        <tr>
          <th />
          {csv && <th>Line</th>}
          <th>Name</th>
          <th>Connects to</th>
          {csv && <th>Group</th>}
          <th>Problems</th>
        </tr>
      </thead>
      <tbody>
        {preview.rows.map((row) => {
          const state = importRowState(row);
          const dim = state === 'error' || !chosen.has(row.index);
          const details = importRowDetails(row, csv);
          return (
            <tr key={row.index} className={`import-row ${state}${dim ? ' dim' : ''}`}>
              <td>
                <input
                  type="checkbox"
                  aria-label={`Import ${row.name}`}
                  disabled={state === 'error'}
                  title={state === 'error' ? 'This row has an error and cannot be imported.' : undefined}
                  checked={chosen.has(row.index)}
                  onChange={(e) => {
                    const next = new Set(chosen);
                    if (e.target.checked) next.add(row.index);
                    else next.delete(row.index);
                    onChange(next);
                  }}
                />
              </td>
              {csv && <td>{row.line ?? ''}</td>}
              <td>
                <div>{row.name}</div>
                {details && <div className="muted">{details}</div>}
              </td>
              <td>{importRowTarget(row)}</td>
              {csv && <td>{row.groupPath.length ? row.groupPath.join('/') : 'Top level'}</td>}
              <td>
                {importRowProblems(row).map((text, i) => (
                  <div key={i} className={i < row.errors.length ? 'field-error' : 'muted'}>
                    {text}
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

function PreviewSection({ preview, chosen, setChosen, importing, onImport, onClose }: {
  preview: HostImportPreview; chosen: Set<number>; setChosen(next: Set<number>): void; importing: boolean; onImport(): void; onClose(): void;
}) {
  const putty = preview.source.kind !== 'csv';
  const group = preview.rows.find((r) => r.groupPath.length > 0)?.groupPath.join('/') ?? 'Imported from PuTTY';
  const boxed = [
    ...(preview.unknownColumns.length ? [`Ignored columns: ${preview.unknownColumns.join(', ')}.`] : []),
    ...preview.notes.map((n) => `${n}.`),
  ];
  const n = chosen.size;
  return (
    <section aria-label="Import preview">
      <h3>{`Import hosts from ${preview.sourceLabel}`}</h3>
      <p className="muted">{putty ? `Hosts go into the group "${group}", tagged imported.` : 'Groups are created as needed.'}</p>
      {boxed.length > 0 && (
        <div className="alert info">
          {boxed.map((text, i) => (
            <div key={i}>{text}</div>
          ))}
        </div>
      )}
      <div className="toolbar">
        <span role="status">{importSelectionText(preview.rows, chosen)}</span>
        <button type="button" className="button" onClick={() => setChosen(selectableRows(preview.rows))}>
          Select all
        </button>
        <button type="button" className="button" onClick={() => setChosen(new Set())}>
          Select none
        </button>
      </div>
      <PreviewTable preview={preview} chosen={chosen} onChange={setChosen} />
      <div className="toolbar end">
        <button type="button" className="button" disabled={importing} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={importing || n === 0} onClick={onImport}>
          {n === 0 ? 'Import' : `Import ${n} ${n === 1 ? 'host' : 'hosts'}`}
        </button>
      </div>
    </section>
  );
}

type Reading = 'puttyRegistry' | 'puttyRegFile' | 'csv' | null;

export function ImportPage() {
  const { os, capabilities } = env();
  const local = capabilities.localFiles;
  const [preview, setPreview] = useState<HostImportPreview | null>(null);
  const [chosen, setChosen] = useState<Set<number>>(new Set());
  const [report, setReport] = useState<ImportReport | null>(null);
  const [reading, setReading] = useState<Reading>(null);
  const [importing, setImporting] = useState(false);
  const [configPath, setConfigPath] = useState<string | null>(null);
  const [groupName, setGroupName] = useState('');

  async function show(source: HostImportSource) {
    setReading(source.kind);
    try {
      const next = await discoveryApi.previewHostImport(source);
      setReport(null);
      setPreview(next);
      setChosen(initialImportSelection(next.rows));
    } catch (error) {
      toast.error(upperFirst(errorMessage(error)));
    } finally {
      setReading(null);
    }
  }

  async function pick(kind: 'puttyRegFile' | 'csv') {
    const path = await platform().pickFile({
      title: kind === 'csv' ? 'Choose a CSV file' : 'Choose a PuTTY .reg file',
      filters: [kind === 'csv' ? { name: 'CSV files', extensions: ['csv', 'txt'] } : { name: 'Registry files', extensions: ['reg'] }],
    });
    if (path) await show({ kind, path });
  }

  async function apply() {
    if (!preview) return;
    setImporting(true);
    try {
      const done = await discoveryApi.importHosts(preview.source, preview.digest, [...chosen]);
      setReport(done);
      setPreview(null);
    } catch (error) {
      toast.error(`Import failed: ${errorMessage(error)}`);
    } finally {
      setImporting(false);
    }
  }

  async function saveTemplate() {
    if (!local) {
      downloadTemplate();
      return;
    }
    const path = await platform().pickSaveFile({ title: 'Save CSV template', defaultPath: 'qor-hosts.csv', filters: [{ name: 'CSV files', extensions: ['csv'] }] });
    if (!path) return;
    try {
      await discoveryApi.saveHostImportTemplate(path);
      toast.success(`Template saved to ${path}`);
    } catch (error) {
      toast.error(`Could not save the template: ${errorMessage(error)}`);
    }
  }

  async function importOpenSsh() {
    try {
      const group = groupName.trim();
      setReport(await discoveryApi.importOpenSshConfig(configPath, group === '' ? null : group));
    } catch (error) {
      toast.error(`Import failed: ${errorMessage(error)}`);
    }
  }

  async function pickOpenSsh() {
    const path = await platform().pickFile({ title: 'Choose an OpenSSH config file' });
    if (path) setConfigPath(path);
  }

  const spin = (kind: Reading) => reading === kind && <span className="term-spinner small" aria-hidden />;
  const locked = reading !== null;

  return (
    <div className="settings-page">
      <section>
        <h3>PuTTY sessions</h3>
        <p className="muted">
          SSH sessions become hosts in the group “Imported from PuTTY”, tagged imported. Key files (.ppk) become key-file credentials. Telnet and
          other sessions are listed but not imported, and proxy settings are left out.
          {os !== 'windows' && ' On Windows, export the key HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions with the Registry Editor and choose the .reg file here.'}
        </p>
        <div className="toolbar">
          <button type="button" className="button" disabled={locked} onClick={() => void show({ kind: 'puttyRegistry' })}>
            {spin('puttyRegistry')}
            Import PuTTY sessions
          </button>
          {local && (
            <button type="button" className="button" disabled={locked} onClick={() => void pick('puttyRegFile')}>
              {spin('puttyRegFile')}
              From a .reg file…
            </button>
          )}
        </div>
      </section>
      <section>
        <h3>CSV file</h3>
        <p className="muted">
          {'The first row names the columns: '}
          <code>{CSV_HEADER}</code>
          {'. Only address is required. A group like '}
          <code>Prod/Web</code>
          {' is created as needed; separate tags with semicolons. The jump host is another host in the file or a saved one, and the credential is a saved credential’s name.'}
        </p>
        <div className="toolbar">
          {local && (
            <button type="button" className="button" disabled={locked} onClick={() => void pick('csv')}>
              {spin('csv')}
              Import CSV…
            </button>
          )}
          <button type="button" className="button" onClick={() => void saveTemplate()}>
            Save CSV template…
          </button>
        </div>
      </section>
      <section>
        <h3>OpenSSH config</h3>
        <p className="muted">
          {'Creates hosts from '}
          <code>Host</code>
          {' entries. Identity files become key-file credentials; nothing is changed on disk.'}
        </p>
        <div className="toolbar">
          <span>{configPath ?? '~/.ssh/config (default)'}</span>
          {local && (
            <button type="button" className="button" onClick={() => void pickOpenSsh()}>
              Choose file…
            </button>
          )}
          {configPath !== null && (
            <button type="button" className="button" onClick={() => setConfigPath(null)}>
              Use default
            </button>
          )}
        </div>
        <label className="field">
          <span className="field-label">Put imported hosts in a new group (optional)</span>
          <input className="input" value={groupName} placeholder="e.g. Imported" onChange={(e) => setGroupName(e.target.value)} />
        </label>
        <div className="toolbar">
          <button type="button" className="button" onClick={() => void importOpenSsh()}>
            Import hosts
          </button>
        </div>
      </section>
      <section>
        <h3>Network discovery</h3>
        <p className="muted">Scans your network for SSH servers and saves the ones you choose as hosts, with their host keys after you review them.</p>
        <div className="toolbar">
          <ViewLinkButton open={() => openDiscovery(null)}>Discover hosts…</ViewLinkButton>
        </div>
      </section>
      {preview && (
        <PreviewSection
          preview={preview}
          chosen={chosen}
          setChosen={setChosen}
          importing={importing}
          onImport={() => void apply()}
          onClose={() => setPreview(null)}
        />
      )}
      {report && <ImportReportBox report={report} />}
    </div>
  );
}
