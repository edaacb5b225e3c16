// The "Credential health" settings page: the report of logins and keys that
// need attention, grouped by what is wrong, with a fix on each line.

import { useEffect, useRef, useState } from 'react';

import { accountsStore } from '../base/accounts';
import { coreDataStore, refreshCredentials } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmThenRun } from '../base/ui/dialogs';
import { DaysSelect } from '../base/ui/days_select';
import { toast } from '../base/ui/toasts';
import { editorsApi } from '../editors';
import { askToRotate, keysStore, loadHealth } from './keys_store';
import type { KeyHealthIssue, KeyIssueKind } from './types';

const KEY_AGES: ReadonlyArray<[number, string]> = [
  [90, '90 days'],
  [180, '180 days'],
  [365, '1 year'],
  [730, '2 years'],
  [0, 'Never'],
];

// The groups in the order they show.
export const ISSUE_GROUPS: ReadonlyArray<[KeyIssueKind, string]> = [
  ['passwordLogin', 'Logins that still use a password'],
  ['weakKey', 'Weak keys'],
  ['oldKey', 'Old keys'],
  ['unused', 'Credentials nothing uses'],
];

// The cells before the fix: a password login names its host and login,
// every other line its credential.
export function issueCells(item: KeyHealthIssue): string[] {
  if (item.issue !== 'passwordLogin') return [item.credentialLabel ?? '', item.detail];
  const login = item.accountLabel ? `${item.accountLabel} (${item.username ?? ''})` : (item.username ?? '');
  const detail = item.credentialLabel ? `${item.detail} (${item.credentialLabel})` : item.detail;
  return [item.hostName ?? '', login, detail];
}

async function askToDelete(id: string, label: string): Promise<void> {
  const ask = {
    title: 'Delete credential?',
    message: `Delete "${label}"? No host, group or account uses it. This cannot be undone.`,
    confirm: 'Delete credential',
    danger: true,
  };
  const step = async () => {
    await editorsApi.deleteCredential(id);
    await refreshCredentials();
  };
  if (await confirmThenRun(ask, step, 'Could not delete the credential')) toast.success(`Deleted ${label}.`);
}

function Fix({ item }: { item: KeyHealthIssue }) {
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const { hostId, credentialId } = item;
  if (item.fix === 'deployKey' && hostId) {
    return (
      <button type="button" className="button small" onClick={() => keysStore.setState({ deploy: { hostIds: [hostId], credentialId: null, accountId: item.accountId } })}>
        Install key…
      </button>
    );
  }
  const credential = credentials.find((c) => c.id === credentialId);
  if (item.fix === 'rotate' && credential) {
    return (
      <button type="button" className="button small" onClick={() => void askToRotate(credential)}>
        Rotate…
      </button>
    );
  }
  if (item.fix === 'delete' && credentialId) {
    const label = credential?.label ?? item.credentialLabel ?? '';
    return (
      <button type="button" className="button small" onClick={() => void askToDelete(credentialId, label)}>
        Delete…
      </button>
    );
  }
  return null;
}

function IssueGroup({ title, items }: { title: string; items: KeyHealthIssue[] }) {
  return (
    <section className="health-group">
      <h4 className="section-title">
        {title} <span className="chip">{items.length}</span>
      </h4>
      <table className="data-table fitted" aria-label={title}>
        <tbody>
          {items.map((item, i) => (
            <tr key={`${item.credentialId ?? ''}:${item.hostId ?? ''}:${item.accountId ?? ''}:${i}`}>
              {issueCells(item).map((text, j, all) => (
                <td key={j} className={j === all.length - 1 ? 'muted' : undefined}>{text}</td>
              ))}
              <td className="actions">
                <Fix item={item} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export function HealthPage() {
  const health = useStore(keysStore, (s) => s.health);
  const tick = useStore(keysStore, (s) => s.tick);
  // Any change to what the report is built from asks for it again.
  const credentials = useStore(coreDataStore, (s) => s.credentials);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const accounts = useStore(accountsStore, (s) => s.list);
  const maxAge = useStore(coreDataStore, (s) => s.settings?.keyMaxAgeDays);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void loadHealth().then((failed) => {
      if (failed !== undefined) setError(failed);
    });
  }, [credentials, tree, accounts, tick, maxAge]);
  // A fixed line leaves the report and takes its focused button with it:
  // the focus stays on the page, so the keyboard still reaches the dialog.
  const page = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (document.activeElement === document.body) page.current?.focus({ preventScroll: true });
  }, [health]);

  return (
    <div ref={page} tabIndex={-1} style={{ outline: 'none' }}>
      <h3>Credential health</h3>
      <p className="muted">
        Logins that still use a password, weak keys (DSA, RSA under 3072 bits), keys older than the age below, and credentials nothing uses. Each line offers its fix.
      </p>
      <DaysSelect label="Flag keys older than" setting="keyMaxAgeDays" choices={KEY_AGES}
        hint="For keys added from a file, the age counts from when they were added to the app." />
      {error ? (
        <p className="field-error">{`Could not build the report: ${error}`}</p>
      ) : !health ? (
        <p className="muted">Checking…</p>
      ) : health.items.length === 0 ? (
        <p>Nothing to fix: every login uses a key, keys are strong and recent, and every credential is in use.</p>
      ) : (
        ISSUE_GROUPS.map(([issue, title]) => {
          const items = health.items.filter((item) => item.issue === issue);
          return items.length > 0 && <IssueGroup key={issue} title={title} items={items} />;
        })
      )}
    </div>
  );
}
