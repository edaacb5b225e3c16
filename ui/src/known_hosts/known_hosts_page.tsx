// The Known hosts page of the settings: the host keys the user trusts, with
// an import of ~/.ssh/known_hosts and a way to forget a key.

import { useEffect, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { coreDataStore, refreshKnownHosts } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmThenRun } from '../base/ui/dialogs';
import { FullTextCell } from '../base/ui/full_text_cell';
import { toast } from '../base/ui/toasts';
import { type ImportReport, ImportReportBox } from '../settings';
import { knownHostsApi } from './api';

// A fingerprint in a table is cut in the middle so its column stays narrow;
// both ends stay, which is what people compare.
export function shortFingerprint(fingerprint: string): string {
  const colon = fingerprint.indexOf(':');
  const prefix = colon >= 0 ? fingerprint.slice(0, colon + 1) : '';
  const body = fingerprint.slice(prefix.length);
  if (body.length <= 20) return fingerprint;
  return `${prefix}${body.slice(0, 10)}…${body.slice(-8)}`;
}

export function KnownHostsPage() {
  const known = useStore(coreDataStore, (s) => s.knownHosts);
  const [report, setReport] = useState<ImportReport | null>(null);
  useEffect(() => void refreshKnownHosts(), []);

  async function importFile() {
    try {
      setReport(await knownHostsApi.importKnownHosts(null));
      await refreshKnownHosts();
    } catch (e) {
      toast.error(`Import failed: ${errorMessage(e)}`);
    }
  }

  function forget(k: { id: string; keyType: string; hostPattern: string }) {
    const ask = {
      title: 'Forget host key?',
      message: `Forget the ${k.keyType} key for ${k.hostPattern}? The next connection will ask you to verify the key again.`,
      confirm: 'Forget key',
      danger: true,
    };
    const step = async () => {
      await knownHostsApi.deleteKnownHost(k.id);
      await refreshKnownHosts();
    };
    return confirmThenRun(ask, step, 'Could not delete the key');
  }

  return (
    <>
      <h3>Known hosts</h3>
      <p className="muted">Host keys you have trusted. Every connection is checked against this list.</p>
      <div>
        <button type="button" className="button" onClick={() => void importFile()}>
          Import ~/.ssh/known_hosts
        </button>
      </div>
      {report && <ImportReportBox report={report} />}
      {known.length === 0 ? (
        <p className="muted">No trusted host keys yet.</p>
      ) : (
        <table className="data-table fitted">
          <thead>
            <tr>
              <th className="col-host">Host</th>
              <th className="col-key-type">Key type</th>
              <th>Fingerprint</th>
              <th className="col-source">Source</th>
              <th className="col-actions-one" />
            </tr>
          </thead>
          <tbody>
            {known.map((k) => (
              <tr key={k.id}>
                <FullTextCell className="mono" text={k.hostPattern} />
                <FullTextCell className="mono" text={k.keyType} />
                <FullTextCell className="mono selectable" text={k.fingerprint} shown={shortFingerprint(k.fingerprint)} />
                <FullTextCell text={k.source} />
                <td className="actions">
                  <button type="button" className="button small ghost" onClick={() => void forget(k)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}
