// The admin account dialog: the form for the chosen hosts, the preview of
// every step, the progress of the run and its results.

import './admin.css';

import { useEffect, useMemo } from 'react';

import { accountsStore } from '../base/accounts';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { accountChoices, installHostsOf, installTargets, skippedHint } from '../keys';
import { useWindowsHosts } from '../metrics';
import { buildTreeIndex } from '../tree';
import {
  actAsHint, adminIntro, adminNameError, fullRuleWarning, isFinal, mixedWindowsNote, previewHostTitle, previewLead, resultTone, RUNNER_LABEL,
  runButton, runSummary, sentence, skippedHostsLine, startable, STATUS_LABEL, upperFirst, workingLine,
} from './admin_rules';
import { adminStore, closeAdminProgress, closeAdminSetup, confirmAdminSetup, previewAdminSetup, setForm } from './admin_store';
import type { AdminSetupPreview, AdminSetupResult } from './types';

const SHOW_COMMANDS_TITLE = 'Checks each host and shows the exact commands for you to confirm. Nothing changes yet.';
const NO_ACCOUNT = 'None of these hosts has that account.';

// The chosen hosts with the logins the "Act as" picker offers, and the
// logins the current choice reaches.
function useActAs(hostIds: string[], account: string) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const accounts = useStore(accountsStore, (s) => s.list);
  return useMemo(() => {
    const index = buildTreeIndex(tree);
    const hosts = hostIds.map((id) => index.hosts.get(id)).filter((h) => h !== undefined);
    const pickable = installHostsOf(index, hosts, accounts);
    const choices = accountChoices(pickable);
    const choice = choices.some((c) => c.value === account) ? account : '';
    const { targets, skipped } = installTargets(pickable, choice);
    return { hosts, choices, choice, targets, skipped };
  }, [tree, accounts, hostIds, account]);
}

function AdminForm({ hostIds, windows }: { hostIds: string[]; windows: Set<string> }) {
  const form = useStore(adminStore, (s) => s.form);
  const error = useStore(adminStore, (s) => s.error);
  const nameError = useStore(adminStore, (s) => s.nameError);
  const groupName = useStore(adminStore, (s) => s.groupName);
  const { hosts, choices, choice, skipped } = useActAs(hostIds, form.account);
  const windowsCount = hosts.filter((h) => windows.has(h.id)).length;
  const allWindows = hosts.length > 0 && windowsCount === hosts.length;
  // Windows takes membership of Administrators only.
  useEffect(() => {
    if (allWindows) setForm({ rule: 'full' });
  }, [allWindows]);
  const typedError = form.username.trim() ? adminNameError(form.username) : null;
  const mixed = mixedWindowsNote(windowsCount, hosts.length);
  return (
    <>
      {windowsCount > 0 && (
        <p className="alert warning">
          <strong>Preview</strong> Admin setup on Windows is new and has not yet been tried on many machines. Check the result on the host, and report
          anything unexpected.
        </p>
      )}
      <p className="admin-intro">{adminIntro(hosts.map((h) => h.name), groupName, windowsCount)}</p>
      {error && <p className="field-error">{upperFirst(error)}</p>}
      <label className="field">
        <span className="field-label">Act as</span>
        <select value={choice} onChange={(e) => setForm({ account: e.target.value })}>
          {choices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
        <span className="field-hint">{actAsHint(skippedHint(skipped), allWindows)}</span>
      </label>
      <label className="field">
        <span className="field-label">Admin user name</span>
        <input value={form.username} onChange={(e) => setForm({ username: e.target.value })} aria-invalid={!!(typedError ?? nameError) || undefined} />
        <span className="field-hint">The account the app creates (or uses) for updates and health checks.</span>
        {(typedError ?? nameError) && <span className="field-error">{typedError ?? nameError}</span>}
      </label>
      <fieldset className="field">
        <legend className="field-label">User</legend>
        <label>
          <input type="radio" name="admin-user" checked={!form.existingUser} onChange={() => setForm({ existingUser: false })} /> Create a new user
        </label>
        <span className="field-hint">
          {allWindows ? 'Key login only: the user gets a random password that nobody knows.' : 'Key login only: the user gets no password.'}
        </span>
        <label>
          <input type="radio" name="admin-user" checked={form.existingUser} onChange={() => setForm({ existingUser: true })} /> Use an existing user
        </label>
        <span className="field-hint">
          {allWindows
            ? 'Adds the key and makes it a member of Administrators; its password is left as it is.'
            : 'Adds the key and the sudo rule; its password is left as it is.'}
        </span>
      </fieldset>
      {allWindows ? (
        <fieldset className="field">
          <legend className="field-label">Rights</legend>
          <label>
            <input type="radio" name="admin-rule" checked readOnly /> Full: member of Administrators
          </label>
          <span className="field-hint">
            Windows has no sudo rule that could limit an account to updates and service status: a member of Administrators can do everything, so Full
            is the only choice here. For monitoring, a standard (non-administrator) account gives CPU, memory, disk, network and uptime; failed
            services need an administrator account.
          </span>
        </fieldset>
      ) : (
        <fieldset className="field">
          <legend className="field-label">Sudo rule</legend>
          <label>
            <input type="radio" name="admin-rule" checked={form.rule === 'restricted'} onChange={() => setForm({ rule: 'restricted' })} /> Restricted
            (recommended)
          </label>
          <span className="field-hint">
            Sudo without a password only for the package manager, reboot and service status: what updates and health checks need. Everything else is
            refused. Package managers can install software, so keep this key safe too.
          </span>
          <label>
            <input type="radio" name="admin-rule" checked={form.rule === 'full'} onChange={() => setForm({ rule: 'full' })} /> Full
          </label>
          <span className="field-hint">Sudo without a password for every command.</span>
          {mixed && <span className="field-hint warning">{mixed}</span>}
        </fieldset>
      )}
      {form.rule === 'full' && <p className="alert warning">{fullRuleWarning(hosts.map((h) => h.name), allWindows)}</p>}
    </>
  );
}

function HostPreview({ host, open }: { host: AdminSetupPreview; open: boolean }) {
  return (
    <details className="admin-preview" open={open}>
      <summary>{previewHostTitle(host)}</summary>
      {host.error !== null && <p className="field-error">{sentence(host.error)}</p>}
      {host.notes.map((n) => (
        <p key={n} className="muted">
          {sentence(n)}
        </p>
      ))}
      {host.windows ? (
        <>
          <h4>Rights on this Windows host</h4>
          <p>{`Member of Administrators (everything). Its key goes in ${host.rulePath ?? '?'}, readable only by SYSTEM and Administrators.`}</p>
        </>
      ) : (
        host.error === null && (
          <>
            <h4>Passwordless sudo for</h4>
            {host.allowed.length === 1 && host.allowed[0] === 'ALL' ? (
              <p>every command</p>
            ) : (
              <ul>
                {host.allowed.map((a) => (
                  <li key={a}>
                    <code>{a}</code>
                  </li>
                ))}
              </ul>
            )}
            {host.rulePath && <h4>{`Rule file ${host.rulePath}`}</h4>}
            {host.ruleText && <pre className="code">{host.ruleText}</pre>}
          </>
        )
      )}
      <ol>
        {host.steps.map((s) => (
          <li key={s.title}>
            <span>{s.title}</span>{' '}
            <span className={s.runner === 'root' ? 'admin-runner root' : 'admin-runner'}>{RUNNER_LABEL[s.runner]}</span>
            <pre className="code">{s.command}</pre>
          </li>
        ))}
      </ol>
    </details>
  );
}

// The preview's run button takes the focus as the preview replaces the form.
function RunButton({ ready, hostCount, rule }: { ready: number; hostCount: number; rule: 'full' | 'restricted' }) {
  const { label, title } = runButton(ready, hostCount, rule);
  return (
    <button data-autofocus type="button" className={`button ${rule === 'full' ? 'danger' : 'primary'}`} disabled={ready === 0} title={title}
      onClick={() => void confirmAdminSetup()}>
      {label}
    </button>
  );
}

function Results({ results }: { results: AdminSetupResult[] }) {
  return (
    <table className="data-table" aria-label="Hosts">
      <thead>
        <tr>
          <th>Host</th>
          <th>Admin user</th>
          <th>Status</th>
          <th>Details</th>
        </tr>
      </thead>
      <tbody>
        {results.map((r) => (
          <tr key={r.hostId} data-tone={resultTone(r.status)}>
            <td className="result-host">
              {r.hostName}
              {r.actingUsername && <div className="muted">{`as ${r.actingUsername}`}</div>}
            </td>
            <td>{r.adminUsername}</td>
            <td className="result-status">
              {r.status === 'working' && <span className="term-spinner small" aria-hidden />}
              {STATUS_LABEL[r.status]}
            </td>
            <td className="muted">
              {r.message ? (isFinal(r.status) ? sentence(r.message) : `${r.message}…`) : ''}
              {isFinal(r.status) && r.log.length > 0 && (
                <details>
                  <summary>Steps</summary>
                  <ul>
                    {r.log.map((line) => (
                      <li key={line}>{line}</li>
                    ))}
                  </ul>
                </details>
              )}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The run's dialog: how far it is, then how it went, host by host.
function ProgressDialog() {
  const op = useStore(adminStore, (s) => s.op);
  if (!op?.visible) return null;
  const footer = (
    <div className="toolbar end">
      {!op.done && <span className="muted">You can close this; the setup continues.</span>}
      <button type="button" className="button" onClick={closeAdminProgress}>
        {op.done ? 'Close' : 'Hide'}
      </button>
    </div>
  );
  const status = !op.done ? workingLine(op.results) : (op.error ?? runSummary(op.results, true).text);
  return (
    <Modal layer="choice" title={op.title} onClose={closeAdminProgress} size="wide" footer={footer}>
      <p className={op.done && op.error ? 'field-error admin-status' : 'admin-status'}>{status}</p>
      {op.results.length > 0 && <Results results={op.results} />}
    </Modal>
  );
}

export function AdminDialogHost() {
  return (
    <>
      <RequestDialog />
      <ProgressDialog />
    </>
  );
}

function RequestDialog() {
  const state = useStore(adminStore, (s) => s);
  const hostIds = state.hostIds ?? [];
  const windows = useWindowsHosts(hostIds);
  const { targets } = useActAs(hostIds, state.form.account);
  if (!state.hostIds) return null;
  const previewing = state.stage === 'previewing';
  if (state.stage === 'preview') return <PreviewDialog />;
  const footer = (
    <div className="toolbar end">
      <button type="button" className="button primary" disabled={previewing || targets.length === 0}
        title={targets.length === 0 ? NO_ACCOUNT : SHOW_COMMANDS_TITLE} onClick={() => void previewAdminSetup(targets)}>
        {previewing ? 'Checking hosts…' : 'Show commands'}
      </button>
      <button type="button" className="button" onClick={closeAdminSetup}>
        Cancel
      </button>
    </div>
  );
  return (
    <Modal layer="choice" title="Set up admin account" onClose={closeAdminSetup} size="wide" footer={footer}>
      <AdminForm hostIds={state.hostIds} windows={windows} />
    </Modal>
  );
}

function PreviewDialog() {
  const preview = useStore(adminStore, (s) => s.preview);
  const rule = useStore(adminStore, (s) => s.form.rule);
  const ready = startable(preview).length;
  const skippedLine = skippedHostsLine(preview);
  const footer = (
    <div className="toolbar end">
      <button type="button" className="button" title="Goes back to the form. Nothing has been changed yet." onClick={() => adminStore.setState({ stage: 'form' })}>
        Back
      </button>
      <button type="button" className="button" onClick={closeAdminSetup}>
        Cancel
      </button>
      <RunButton ready={ready} hostCount={preview.length} rule={rule} />
    </div>
  );
  return (
    <Modal layer="choice" title="Check the commands" onClose={closeAdminSetup} size="extra-wide" footer={footer}>
      <p>{previewLead(preview.length)}</p>
      {skippedLine && <p className="field-hint warning">{skippedLine}</p>}
      {preview.map((h, i) => (
        <HostPreview key={h.hostId} host={h} open={i === 0 || h.error !== null} />
      ))}
      <p className="muted">If a step fails after a change, the app removes the rule file, the key and a user it created in this run, and reports what it did.</p>
    </Modal>
  );
}
