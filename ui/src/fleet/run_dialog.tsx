// The "Run command" dialog: compose the run, have the engine check every
// target, then confirm with the exact text and every host before it runs.

import { useMemo, useState } from 'react';

import { accountsStore } from '../base/accounts';
import { env } from '../base/api/env';
import { errorMessage, formMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { useWindowsHosts } from '../metrics';
import { tabsStore } from '../terminal';
import { buildTreeIndex, hostAccounts, isAdminLogin } from '../tree';
import { fleetApi } from './api';
import { HostPicker, type Picked, pickedHosts } from './host_picker';
import {
  accountLabels,
  accountOptionText,
  type AccountChoice,
  buildRunInput,
  chosenTargets,
  confirmNotes,
  defaultForm,
  type HostLogins,
  missingAccountHint,
  withMissingHosts,
  runButtonLabel,
  type RunForm,
  textHeading,
  TIME_LIMITS,
  timeLimitText,
  typedGuardNeeded,
  typedGuardPasses,
} from './fleet_rules';
import { closeRunDialog, fleetStore, showStartedRun } from './fleet_store';
import type { FleetPreview, FleetRunInput, RunRequest } from './types';

function targetText(request: RunRequest, names: Map<string, string>, groupName: string | undefined, picked: number): string {
  const terminals = request.sessionIds?.length ?? 0;
  if (terminals > 0) return `the hosts of ${terminals === 1 ? '1 terminal' : `${terminals} terminals`}`;
  if (request.groupId && groupName) return `the group ${groupName}`;
  const n = request.pickHosts ? picked : request.hostIds.length;
  const only = request.hostIds[0];
  if (n === 1 && !request.pickHosts && only !== undefined) return names.get(only) ?? '1 host';
  return n === 1 ? '1 host' : `${n} hosts`;
}

function HostsField({ picked, onChange, count, windows }: { picked: Picked; onChange(next: Picked): void; count: number; windows: Set<string> }) {
  return (
    <div className="field fleet-picker">
      <span className="field-label">Hosts</span>
      <HostPicker picked={picked} onChange={onChange} windows={windows} placeholder="Search hosts and groups" />
      <span className="field-hint">{count > 0 ? `${count} selected` : 'Choose the hosts to run on.'}</span>
    </div>
  );
}

// The hosts the dialog runs on, each with the logins it offers.
function useHostLogins(hostIds: string[]): HostLogins[] {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const accounts = useStore(accountsStore, (s) => s.list);
  const key = hostIds.join(',');
  return useMemo(() => {
    const index = buildTreeIndex(tree);
    return hostIds.flatMap((id) => {
      const host = index.hosts.get(id);
      // A host the tree no longer has goes to the engine, which says so.
      if (!host) return [{ hostId: id, hostName: id, accounts: [{ id: null, label: 'Default', username: '', admin: false }] }];
      const logins = hostAccounts(index, host, accounts).map((a) => ({ id: a.id, label: a.label, username: a.username, admin: isAdminLogin(a) }));
      return [{ hostId: id, hostName: host.name, accounts: logins }];
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tree, accounts, key]);
}

// The tab titles of the terminals the run goes to.
function terminalTitles(sessionIds: string[]): string[] {
  const state = tabsStore.getState();
  return sessionIds.map((id) => {
    const info = state.sessions[id];
    const tab = state.tabs.find((t) => t.sessionId === id);
    if (!info && !tab) return 'closed terminal';
    return info?.title || tab?.title || 'terminal';
  });
}

function AccountField({ request, logins, choice, setChoice }: {
  request: RunRequest;
  logins: HostLogins[];
  choice: AccountChoice;
  setChoice(c: AccountChoice): void;
}) {
  const terminals = request.sessionIds ?? [];
  if (terminals.length > 0) {
    return (
      <div className="field">
        <span className="field-label">Account</span>
        <p className="fleet-terminals">{`Each terminal's host, with the account that terminal uses: ${terminalTitles(terminals).join(', ')}.`}</p>
      </div>
    );
  }
  if (logins.length === 0) return null;
  const only = logins.length === 1 ? logins[0] : undefined;
  if (only) {
    const current = choice.kind === 'account' ? choice.accountId : null;
    return (
      <label className="field">
        <span className="field-label">Account</span>
        <select className="input" aria-label="Account" value={current ?? ''} onChange={(e) => setChoice({ kind: 'account', accountId: e.target.value === '' ? null : e.target.value })}>
          {only.accounts.map((a) => (
            <option key={a.id ?? ''} value={a.id ?? ''}>
              {accountOptionText(a)}
            </option>
          ))}
        </select>
      </label>
    );
  }
  const label = choice.kind === 'label' ? choice.label : null;
  const hint = missingAccountHint(chosenTargets(logins, { kind: 'label', label }).missing);
  return (
    <label className="field">
      <span className="field-label">Account</span>
      <select className="input" aria-label="Account" value={label ?? ''} onChange={(e) => setChoice({ kind: 'label', label: e.target.value === '' ? null : e.target.value })}>
        <option value="">Each host's default account</option>
        {accountLabels(logins).map((l) => (
          <option key={l} value={l}>
            {`Each host's "${l}" account`}
          </option>
        ))}
      </select>
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

function Compose({ request, form, setForm, chosen, picked, setPicked, logins, choice, setChoice, error, busy, onCheck }: {
  request: RunRequest;
  form: RunForm;
  setForm(f: RunForm): void;
  chosen: Set<string>;
  picked: Picked;
  setPicked(p: Picked): void;
  logins: HostLogins[];
  choice: AccountChoice;
  setChoice(c: AccountChoice): void;
  error: string | null;
  busy: boolean;
  onCheck(): void;
}) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const names = new Map(tree.hosts.map((h) => [h.id, h.name]));
  const groupName = tree.groups.find((g) => g.id === request.groupId)?.name;
  const set = (change: Partial<RunForm>) => setForm({ ...form, ...change });
  const windows = useWindowsHosts(request.pickHosts ? tree.hosts.map((h) => h.id) : logins.map((h) => h.hostId));
  const someWindows = logins.some((h) => windows.has(h.hostId));
  return (
    <Modal
      title="Run command"
      onClose={closeRunDialog}
      size="wide"
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" disabled={busy} onClick={onCheck}>
            {busy ? 'Checking hosts…' : 'Check hosts'}
          </button>
          <button type="button" className="button" onClick={closeRunDialog}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="fleet-intro">
        {`Runs on ${targetText(request, names, groupName, chosen.size)} over SSH and shows the result of each host. You check every host and the exact text before it runs.`}
      </p>
      <label className="field">
        <span className="field-label">Name (optional)</span>
        <input className="input" placeholder="The first line of the text" value={form.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">Command or script</span>
        <textarea className="input mono fleet-text" rows={5} value={form.text} onChange={(e) => set({ text: e.target.value })} />
        <span className="field-hint">
          One command, or several lines run as a script by sh (in Windows PowerShell on Windows hosts). There is no terminal: programs that ask for input get none.
        </span>
      </label>
      {request.pickHosts && <HostsField picked={picked} onChange={setPicked} count={chosen.size} windows={windows} />}
      <AccountField request={request} logins={logins} choice={choice} setChoice={setChoice} />
      {someWindows && (
        <p className="fleet-note">
          Some of these hosts run Windows: they run the text in Windows PowerShell, and sudo does not apply there (commands are elevated when the account is a member of Administrators).
        </p>
      )}
      <fieldset className="field">
        <legend className="field-label">Sudo</legend>
        {(
          [
            ['none', 'No sudo', 'Runs as the account.'],
            ['storedPassword', 'Run with sudo, using the stored password', 'The account\u2019s saved password goes to sudo on the host; it never leaves the app otherwise. Hosts without one are skipped.'],
            ['passwordless', 'Run with passwordless sudo', 'For accounts whose sudo needs no password, such as full admin accounts.'],
          ] as const
        ).map(([value, label, hint]) => (
          <label key={value} className="radio" title={hint}>
            <input type="radio" name="fleet-sudo" checked={form.sudo === value} onChange={() => set({ sudo: value })} />
            {label}
          </label>
        ))}
      </fieldset>
      <fieldset className="field">
        <legend className="field-label">How</legend>
        <label className="radio" title="Several hosts at once.">
          <input type="radio" name="fleet-mode" checked={form.mode === 'parallel'} onChange={() => set({ mode: 'parallel' })} />
          Parallel
        </label>
        <label className="radio" title="A few hosts at a time; the next batch starts when the current one is done.">
          <input type="radio" name="fleet-mode" checked={form.mode === 'rolling'} onChange={() => set({ mode: 'rolling' })} />
          Rolling
        </label>
        {form.mode === 'parallel' ? (
          <label className="field inline">
            <span className="field-label">Hosts at once</span>
            <input className="input narrow" aria-label="Hosts at once" value={form.concurrency} onChange={(e) => set({ concurrency: e.target.value })} />
          </label>
        ) : (
          <>
            <label className="field inline">
              <span className="field-label">Hosts per batch</span>
              <input className="input narrow" aria-label="Hosts per batch" value={form.batchSize} onChange={(e) => set({ batchSize: e.target.value })} />
            </label>
            <label className="check" title="No further batch starts after a host fails.">
              <input type="checkbox" checked={form.stopOnFailure} onChange={(e) => set({ stopOnFailure: e.target.checked })} />
              Stop at the first failure
            </label>
            <label className="field">
              <span className="field-label">Health check (optional)</span>
              <input className="input mono" placeholder="systemctl is-active nginx" value={form.healthCheck} onChange={(e) => set({ healthCheck: e.target.value })} />
              <span className="field-hint">Runs on each host after the command; it must succeed before the next batch starts.</span>
            </label>
          </>
        )}
      </fieldset>
      <label className="field">
        <span className="field-label">Time limit per host</span>
        <select className="input" value={form.timeoutSecs} onChange={(e) => set({ timeoutSecs: Number(e.target.value) })}>
          {TIME_LIMITS.map((s) => (
            <option key={s} value={s}>
              {timeLimitText(s)}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <div className="field-error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}

function confirmLine(preview: FleetPreview, input: FleetRunInput): string {
  const n = preview.runnable;
  const runnable = preview.targets.filter((t) => t.problem === null);
  const windows = runnable.filter((t) => t.windows === true).length;
  const parts: string[] = [];
  const o = input.options;
  if (n > 1) parts.push(o.mode === 'parallel' ? `${o.concurrency} at once` : `${o.batchSize} at a time${o.stopOnFailure ? ', stopping at the first failure' : ''}`);
  if (o.sudo !== 'none' && windows < runnable.length) {
    parts.push(`${o.sudo === 'storedPassword' ? "as root with each account's stored password" : 'as root with passwordless sudo'}${windows > 0 ? ' (not on the Windows hosts)' : ''}`);
  }
  parts.push(`up to ${timeLimitText(o.timeoutSecs)}${n > 1 ? ' each' : ''}`);
  return `${preview.name} runs ${n === 1 ? 'on this host' : `on these ${n} hosts`}, ${parts.join(', ')}. Nothing has run yet.`;
}

function Confirm({ preview, input, onBack }: { preview: FleetPreview; input: FleetRunInput; onBack(): void }) {
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const n = preview.runnable;
  const notes = confirmNotes(preview, input.options.sudo);
  async function run() {
    setBusy(true);
    try {
      const detail = await fleetApi.startFleetRun({ ...input, origin: env().windowLabel });
      closeRunDialog();
      showStartedRun(detail);
    } catch (e) {
      setError(formMessage(errorMessage(e)));
      setBusy(false);
    }
  }
  return (
    <Modal
      title="Check before running"
      onClose={closeRunDialog}
      size="wide"
      tone={input.options.sudo !== 'none' ? 'danger' : undefined}
      footer={
        <div className="toolbar end">
          <button
            type="button"
            className={`button ${input.options.sudo !== 'none' ? 'danger' : 'primary'}`}
            disabled={n === 0 || busy || !typedGuardPasses(n, typed)}
            onClick={() => void run()}
          >
            {runButtonLabel(n)}
          </button>
          <button type="button" className="button" onClick={onBack}>
            Back
          </button>
          <button type="button" className="button" onClick={closeRunDialog}>
            Cancel
          </button>
        </div>
      }
    >
      <p className="fleet-confirm-line">{confirmLine(preview, input)}</p>
      {notes.map((note) => (
        <p key={note} className="fleet-note">
          {note}
        </p>
      ))}
      <table className="fleet-table">
        <thead>
          <tr>
            <th>Host</th>
            <th>Account</th>
            <th>Runs</th>
          </tr>
        </thead>
        <tbody>
          {preview.targets.map((t, i) => (
            <tr key={i}>
              <td>
                {t.hostName}
                {t.windows === true && <span className="chip">Windows</span>}
              </td>
              <td>
                {t.accountLabel ? `${t.accountLabel} · ${t.username}` : t.username}
                {t.admin && <span className="chip">admin</span>}
              </td>
              <td>
                {t.problem === null ? 'Yes' : `Skipped: ${t.problem}`}
                {t.note && <div className="field-hint">{t.note}</div>}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="field">
        <span className="field-label">{textHeading(preview, input.text)}</span>
        <pre className="mono fleet-text-shown">{input.text}</pre>
      </div>
      {input.options.healthCheck && (
        <div className="field">
          <span className="field-label">Health check on each host before the next batch</span>
          <pre className="mono fleet-text-shown">{input.options.healthCheck}</pre>
        </div>
      )}
      {typedGuardNeeded(n) && (
        <label className="field">
          <span className="field-label">{`Type ${n} to run on ${n} hosts`}</span>
          <input className="input narrow" aria-label={`Type ${n} to run on ${n} hosts`} value={typed} onChange={(e) => setTyped(e.target.value)} />
          <span className="field-hint">A check against running on more hosts than you meant.</span>
        </label>
      )}
      {error && (
        <div className="field-error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}

function RunDialog({ request }: { request: RunRequest }) {
  const [form, setForm] = useState(() => defaultForm(request.name ?? '', request.text ?? ''));
  const tree = useStore(coreDataStore, (s) => s.tree);
  const [picked, setPicked] = useState<Picked>(() => ({ hostIds: new Set(request.pickHosts ? request.hostIds : []), groupIds: new Set() }));
  const chosen = useMemo(() => pickedHosts(tree, picked), [tree, picked]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [checked, setChecked] = useState<{ preview: FleetPreview; input: FleetRunInput } | null>(null);
  const [accountId, setAccountId] = useState<string | null>(null);
  const [label, setLabel] = useState<string | null>(null);
  const logins = useHostLogins(request.pickHosts ? [...chosen] : request.hostIds);
  // One host offers its own accounts; several offer the labels found on any.
  const choice: AccountChoice = logins.length === 1 ? { kind: 'account', accountId } : { kind: 'label', label };
  const setChoice = (c: AccountChoice) => (c.kind === 'account' ? setAccountId(c.accountId) : setLabel(c.label));
  async function check() {
    const built = buildRunInput(
      form,
      { sessionIds: request.sessionIds ?? [], hosts: chosenTargets(logins, choice).targets },
      !!request.pickHosts,
      null,
    );
    if ('error' in built) {
      setError(built.error);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const preview = await fleetApi.previewFleetRun(built.input);
      setChecked({ preview: withMissingHosts(preview, logins, choice), input: built.input });
    } catch (e) {
      setError(formMessage(errorMessage(e)));
    } finally {
      setBusy(false);
    }
  }
  if (checked) return <Confirm preview={checked.preview} input={checked.input} onBack={() => setChecked(null)} />;
  return (
    <Compose
      request={request}
      form={form}
      setForm={setForm}
      chosen={chosen}
      picked={picked}
      setPicked={setPicked}
      logins={logins}
      choice={choice}
      setChoice={setChoice}
      error={error}
      busy={busy}
      onCheck={() => void check()}
    />
  );
}

export function RunDialogHost() {
  const request = useStore(fleetStore, (s) => s.dialog);
  return request ? <RunDialog request={request} /> : null;
}
