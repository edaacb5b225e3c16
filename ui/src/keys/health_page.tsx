// The "Health" settings page: the credential health report with a fix on
// each item.

import { useEffect, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { DaysSelect } from '../base/ui/days_select';
import { openSettings } from '../base/ui_store';
import { askToRotate, keysStore, loadHealth } from './keys_store';
import type { KeyHealthIssue } from './types';

const KEY_AGES: ReadonlyArray<[number, string]> = [
  [90, '90 days'],
  [180, '180 days'],
  [365, '1 year'],
  [730, '2 years'],
  [0, 'Never'],
];

const ISSUE_LABEL: Record<KeyHealthIssue['issue'], string> = {
  passwordLogin: 'Password login',
  weakKey: 'Weak key',
  oldKey: 'Old key',
  unused: 'Unused',
};

export function issueSubject(item: KeyHealthIssue): string {
  if (!item.hostName) return item.credentialLabel ?? '';
  const who = item.accountLabel ? `${item.accountLabel} (${item.username ?? ''})` : (item.username ?? '');
  return who ? `${item.hostName} as ${who}` : item.hostName;
}

function Fix({ item }: { item: KeyHealthIssue }) {
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  if (item.fix === 'deployKey' && item.hostId) {
    const hostId = item.hostId;
    return (
      <button type="button" className="button small" onClick={() => keysStore.setState({ deploy: { hostIds: [hostId], credentialId: null, accountId: item.accountId } })}>
        Install a key…
      </button>
    );
  }
  const rotating = credentials.find((c) => c.id === item.credentialId);
  if (item.fix === 'rotate' && rotating) {
    return (
      <button type="button" className="button small" onClick={() => void askToRotate(rotating)}>
        Rotate…
      </button>
    );
  }
  return (
    <button type="button" className="button small ghost" onClick={() => openSettings('credentials')}>
      Review in Credentials
    </button>
  );
}

export function HealthPage() {
  const health = useStore(keysStore, (s) => s.health);
  const tick = useStore(keysStore, (s) => s.tick);
  // The report flags old keys by this age, so it follows it.
  const maxAge = useStore(coreDataStore, (s) => s.settings?.keyMaxAgeDays);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void loadHealth().then(setError);
  }, [tick, maxAge]);

  return (
    <>
      <h3>Credential health</h3>
      <p className="muted">
        {health && health.keyMaxAgeDays > 0
          ? `Unused credentials, weak keys, keys older than ${health.keyMaxAgeDays} days, and logins that still use a password.`
          : 'Unused credentials, weak keys and logins that still use a password.'}
      </p>
      <DaysSelect label="Flag keys older than" setting="keyMaxAgeDays" choices={KEY_AGES}
        hint="For keys added from a file, the age counts from when they were added to the app." />
      {error && <p className="field-error">{error}</p>}
      {health && health.items.length === 0 && <p>Nothing needs attention.</p>}
      {health && health.items.length > 0 && (
        <table className="data-table fitted" aria-label="Credential health">
          <tbody>
            {health.items.map((item, i) => (
              <tr key={`${item.issue}:${item.credentialId ?? ''}:${item.hostId ?? ''}:${item.accountId ?? ''}:${i}`}>
                <td>{ISSUE_LABEL[item.issue]}</td>
                <td>{issueSubject(item)}</td>
                <td className="muted">{item.detail}</td>
                <td className="actions">
                  <Fix item={item} />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}
