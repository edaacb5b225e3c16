// The admin account dialog: the form for the chosen hosts, the preview of
// every step, the progress of the run and its results.

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { useWindowsHosts } from '../metrics';
import { adminIntro, isFinal, resultTone, sentence, startable, STATUS_LABEL } from './admin_rules';
import { adminStore, closeAdminSetup, confirmAdminSetup, previewAdminSetup, setForm } from './admin_store';
import type { AdminSetupPreview, AdminSetupResult } from './types';

function AdminForm({ hostIds }: { hostIds: string[] }) {
  const form = useStore(adminStore, (s) => s.form);
  const error = useStore(adminStore, (s) => s.error);
  const groupName = useStore(adminStore, (s) => s.groupName);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts).filter((h) => hostIds.includes(h.id));
  const windows = useWindowsHosts(hostIds);
  return (
    <>
      <p className="admin-intro">{adminIntro(hosts.map((h) => h.name), groupName, hosts.filter((h) => windows.has(h.id)).length)}</p>
      {error && <p className="field-error">{sentence(error)}</p>}
      <p className="muted">{`Hosts: ${hosts.map((h) => h.name + (windows.has(h.id) ? ' (Windows)' : '')).join(', ')}`}</p>
      <label className="field">
        <span className="field-label">User name</span>
        <input value={form.username} onChange={(e) => setForm({ username: e.target.value })} placeholder="qor-admin" />
      </label>
      <label className="field">
        <input type="checkbox" checked={form.existingUser} onChange={(e) => setForm({ existingUser: e.target.checked })} /> Use
        an existing user
      </label>
      <fieldset className="field">
        <legend className="field-label">Rights</legend>
        <label>
          <input type="radio" name="admin-rule" checked={form.rule === 'full'} onChange={() => setForm({ rule: 'full' })} /> Full:
          every command with sudo (root in effect)
        </label>
        <label>
          <input type="radio" name="admin-rule" checked={form.rule === 'restricted'} onChange={() => setForm({ rule: 'restricted' })} />{' '}
          Restricted: package updates, reboots and service status
        </label>
        <span className="field-hint">
          The restricted rule lets the package managers run with any argument, which can install anything: treat it as root
          for whoever holds the key.
        </span>
        {form.rule === 'restricted' && windows.size > 0 && (
          <span className="field-hint">Windows hosts have no restricted rule; choose Full to set them up.</span>
        )}
      </fieldset>
    </>
  );
}

function HostPreview({ host }: { host: AdminSetupPreview }) {
  return (
    <section className="admin-preview" aria-label={host.hostName}>
      <h3>{`${host.hostName}${host.windows ? ' (Windows)' : ''}`}</h3>
      {host.error && <p className="field-error">{sentence(host.error)}</p>}
      {host.notes.map((n) => (
        <p key={n} className="muted">
          {sentence(n)}
        </p>
      ))}
      {host.allowed.length > 0 && <p>{`Allowed: ${host.allowed.join(', ')}`}</p>}
      {host.rulePath && <p className="muted">{host.rulePath}</p>}
      {host.ruleText && <pre className="code">{host.ruleText}</pre>}
      <ol>
        {host.steps.map((s) => (
          <li key={s.title}>
            <details>
              <summary>{`${s.title} (${s.runner === 'adminUser' ? host.adminUsername : s.runner === 'root' ? 'root' : host.actingUsername})`}</summary>
              <pre className="code">{s.command}</pre>
            </details>
          </li>
        ))}
      </ol>
    </section>
  );
}

function Results({ results }: { results: AdminSetupResult[] }) {
  return (
    <table className="data-table" aria-label="Hosts">
      <tbody>
        {results.map((r) => (
          <tr key={r.hostId} data-tone={resultTone(r.status)}>
            <td>{r.hostName}</td>
            <td>{STATUS_LABEL[r.status]}</td>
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

export function AdminDialogHost() {
  const state = useStore(adminStore, (s) => s);
  if (!state.hostIds) return null;
  const ready = startable(state.preview).length;
  const footer = (
    <div className="toolbar end">
      {state.stage === 'form' || state.stage === 'previewing' ? (
        <button type="button" className="button primary" disabled={state.stage === 'previewing' || !state.form.username.trim()} onClick={() => void previewAdminSetup()}>
          {state.stage === 'previewing' ? 'Reading the hosts…' : 'Preview'}
        </button>
      ) : null}
      {state.stage === 'preview' && (
        <>
          <button type="button" className="button" onClick={() => adminStore.setState({ stage: 'form' })}>
            Back
          </button>
          <button type="button" className="button primary" disabled={ready === 0} onClick={() => void confirmAdminSetup()}>
            {`Set up on ${ready} host${ready === 1 ? '' : 's'}`}
          </button>
        </>
      )}
      <button type="button" className="button" disabled={state.stage === 'running'} onClick={closeAdminSetup}>
        {state.stage === 'done' ? 'Close' : 'Cancel'}
      </button>
    </div>
  );
  return (
    <Modal layer="choice" title="Set up admin account" onClose={closeAdminSetup} size="wide" footer={footer}>
      {(state.stage === 'form' || state.stage === 'previewing') && <AdminForm hostIds={state.hostIds} />}
      {state.stage === 'preview' && state.preview.map((h) => <HostPreview key={h.hostId} host={h} />)}
      {(state.stage === 'running' || state.stage === 'done') && (
        <>
          {state.error && <p className="field-error">{sentence(state.error)}</p>}
          {state.results.length === 0 && !state.error ? <p className="muted">Starting…</p> : <Results results={state.results} />}
        </>
      )}
    </Modal>
  );
}
