// The "Port forwards" dialog of a host: its saved forwards with their state
// and buttons, and the editor of one forward.

import { useState } from 'react';

import { errorMessage, isApiError } from '../base/api/errors';
import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { useHostAccounts } from '../tree';
import { forwardsApi } from './api';
import {
  activeAddress,
  relayFailureText,
  buildForward,
  displayName,
  editorDefaults,
  editorFrom,
  type EditorFields,
  exposureWarning,
  isPrivateBind,
  kindInfo,
  KINDS,
  savedDescription,
  stateError,
  stateLabel,
  stateTone,
  upperFirst,
} from './forward_rules';
import { closeForwardsDialog, forwardsStore, removeActiveForward, startForward, stopForward } from './forwards_store';
import type { ActiveForward, ForwardKind, PortForward } from './types';

function useHost(hostId: string | null): Host | undefined {
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  return hostId ? hosts.find((h) => h.id === hostId) : undefined;
}


async function deleteForwardFlow(forward: PortForward, hostName: string, running: boolean): Promise<void> {
  const name = displayName(forward);
  const ok = await confirmDialog({
    title: 'Delete port forward?',
    message: `Delete "${name}" from ${hostName}?${running ? ' It is running and will be stopped.' : ''} This cannot be undone.`,
    confirm: 'Delete port forward',
    danger: true,
  });
  if (!ok) return;
  try {
    await forwardsApi.deleteForward(forward.id);
    forwardsStore.setState({ saved: forwardsStore.getState().saved.filter((f) => f.id !== forward.id) });
    removeActiveForward(forward.id);
  } catch (error) {
    toast.error(`Could not delete ${name}: ${errorMessage(error)}`);
  }
}

function ForwardRow({ forward, active, host }: { forward: PortForward; active: ActiveForward | undefined; host: Host }) {
  const busy = useStore(forwardsStore, (s) => !!s.busy[forward.id]);
  const startError = useStore(forwardsStore, (s) => s.startErrors[forward.id]);
  const accounts = useHostAccounts(host);
  const info = kindInfo(forward.kind);
  const state = active?.state.state;
  const running = state === 'starting' || state === 'active' || state === 'reconnecting';
  const account = forward.accountId ? accounts.find((a) => a.id === forward.accountId) : undefined;
  const address = active && state !== 'failed' ? activeAddress(active, forward, host.address) : undefined;
  const error = stateError(active);
  return (
    <tr>
      <td>
        <div>{displayName(forward)}</div>
        {forward.label?.trim() && <div className="muted">{savedDescription(forward)}</div>}
        {forward.accountId && (
          <div className="muted">{account ? `Logs in as ${account.label} (${account.username})` : 'as a missing account'}</div>
        )}
        {!isPrivateBind(forward.bindAddress) && <div className="field-error">Open to the network</div>}
      </td>
      <td>
        <div>{`${info.label} ${info.flag}`}</div>
        {forward.autoStart && <div className="muted">Auto-start</div>}
      </td>
      <td>
        <span className={`forward-dot ${stateTone(active)}`} aria-hidden="true" /> {stateLabel(active)}
        {address && <div className="muted">{address}</div>}
        {error && <div className="field-error">{error}</div>}
        {relayFailureText(active) && <div className="field-error forward-relay-failure">{relayFailureText(active)}</div>}
        {startError && <div className="field-error" role="alert">{startError}</div>}
      </td>
      <td>
        <div className="toolbar end">
        {running ? (
          <button type="button" className="button" disabled={busy} onClick={() => void stopForward(forward.id)}>
            Stop
          </button>
        ) : (
          <button type="button" className="button primary" disabled={busy} onClick={() => void startForward(forward.id)}>
            {state === 'failed' ? 'Retry' : 'Start'}
          </button>
        )}
        <button type="button" className="button" aria-label={`Edit ${displayName(forward)}`} onClick={() => forwardsStore.setState({ editing: forward.id })}>
          Edit
        </button>
        <button
          type="button"
          className="button danger"
          aria-label={`Delete ${displayName(forward)}`}
          onClick={() => void deleteForwardFlow(forward, host.name, running)}
        >
          Delete
        </button>
        </div>
      </td>
    </tr>
  );
}

function ForwardEditor({ host, forward }: { host: Host; forward: PortForward | undefined }) {
  const [fields, setFields] = useState<EditorFields>(() => (forward ? editorFrom(forward) : editorDefaults()));
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const accounts = useHostAccounts(host);
  const running = useStore(forwardsStore, (s) => !!forward && s.active.some((a) => a.forwardId === forward.id));
  const set = (change: Partial<EditorFields>) => setFields({ ...fields, ...change });
  const remote = fields.kind === 'remote';
  const only = remote ? 'server' : 'computer';
  const warning = exposureWarning(fields.kind, fields.bindAddress, host.name);

  async function save() {
    const built = buildForward(fields, host.id);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    setSaving(true);
    try {
      const saved = await forwardsApi.saveForward(built.forward);
      const list = forwardsStore.getState().saved;
      const at = list.findIndex((f) => f.id === saved.id);
      forwardsStore.setState({
        saved: at >= 0 ? list.map((f) => (f.id === saved.id ? saved : f)) : [...list, saved],
        editing: null,
      });
    } catch (e) {
      setError(isApiError(e) ? upperFirst(e.message) : `Could not save the port forward: ${errorMessage(e)}`);
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="inline-form">
      {running && <div className="alert">This forward is running. Changes apply the next time it starts.</div>}
      <label className="field">
        <span className="field-label">Name (optional)</span>
        <input type="text" placeholder="e.g. Grafana" value={fields.label} onChange={(e) => set({ label: e.target.value })} />
      </label>
      <fieldset className="field">
        <legend className="field-label">Type</legend>
        {KINDS.map((k) => (
          <label key={k.kind} className="check">
            <input type="radio" name="forward-kind" checked={fields.kind === k.kind} onChange={() => set({ kind: k.kind as ForwardKind })} />
            <span className="check-text">
              {`${k.label} ${k.flag}`}
              <span className="field-hint">{k.explanation}</span>
            </span>
          </label>
        ))}
      </fieldset>
      <div className="field-row">
        <label className="field">
          <span className="field-label">{`Listen address (${remote ? `on ${host.name}` : 'on this computer'})`}</span>
          <input type="text" list="forward-bind-suggestions" value={fields.bindAddress} onChange={(e) => set({ bindAddress: e.target.value })} />
          <datalist id="forward-bind-suggestions">
            <option value="127.0.0.1">{`Only this ${only}`}</option>
            <option value="::1">{`Only this ${only} (IPv6)`}</option>
            <option value="0.0.0.0">All network interfaces</option>
          </datalist>
        </label>
        <label className="field">
          <span className="field-label">Listen port</span>
          <input type="text" inputMode="numeric" value={fields.bindPort} onChange={(e) => set({ bindPort: e.target.value })} />
          <span className="field-hint">Empty or 0: automatic</span>
        </label>
      </div>
      {warning && (
        <div className="alert warning" role="alert">
          {warning}
        </div>
      )}
      {fields.kind !== 'dynamic' && (
        <div className="field-row">
          <label className="field">
            <span className="field-label">Destination host</span>
            <input type="text" value={fields.targetHost} onChange={(e) => set({ targetHost: e.target.value })} />
            <span className="field-hint">
              {remote ? 'As seen from this computer, e.g. localhost' : `As seen from ${host.name}, e.g. localhost or db.internal`}
            </span>
          </label>
          <label className="field">
            <span className="field-label">Destination port</span>
            <input type="text" inputMode="numeric" value={fields.targetPort} onChange={(e) => set({ targetPort: e.target.value })} />
          </label>
        </div>
      )}
      <label className="field">
        <span className="field-label">Log in as</span>
        <select value={fields.accountId ?? ''} onChange={(e) => set({ accountId: e.target.value || null })}>
          {accounts.map((a) => (
            <option key={a.id ?? ''} value={a.id ?? ''}>{a.username ? `${a.label} (${a.username})` : a.label}</option>
          ))}
        </select>
        <span className="field-hint">The tunnel's SSH connection uses this account.</span>
      </label>
      <label className="check">
        <input type="checkbox" checked={fields.autoStart} onChange={(e) => set({ autoStart: e.target.checked })} />
        <span className="check-text">
          Start automatically
          <span className="field-hint">{`Whenever a terminal session to ${host.name} connects with the same account.`}</span>
        </span>
      </label>
      {error && (
        <div className="alert" role="alert">
          {error}
        </div>
      )}
      <div className="toolbar end">
        <button type="button" className="button" onClick={() => forwardsStore.setState({ editing: null })}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
          {forward ? 'Save port forward' : 'Add port forward'}
        </button>
      </div>
    </div>
  );
}

function ForwardsDialog({ hostId }: { hostId: string }) {
  const host = useHost(hostId);
  const saved = useStore(forwardsStore, (s) => s.saved);
  const active = useStore(forwardsStore, (s) => s.active);
  const editing = useStore(forwardsStore, (s) => s.editing);
  if (!host) return null;
  const forwards = saved.filter((f) => f.hostId === hostId);
  if (editing) {
    const forward = editing === 'new' ? undefined : forwards.find((f) => f.id === editing);
    return (
      <Modal title={forward ? `Edit port forward on ${host.name}` : `New port forward for ${host.name}`} onClose={closeForwardsDialog} size="wide">
        <ForwardEditor key={editing} host={host} forward={forward} />
      </Modal>
    );
  }
  return (
    <Modal
      title={`Port forwards for ${host.name}`}
      onClose={closeForwardsDialog}
      size="wide"
      footer={
        <div className="toolbar end">
          <button type="button" className="button primary" onClick={() => forwardsStore.setState({ editing: 'new' })}>
            Add port forward
          </button>
          <button type="button" className="button" onClick={closeForwardsDialog}>
            Close
          </button>
        </div>
      }
    >
      <p className="muted">{`Tunnels through ${host.name}. Active ones are also listed under Tunnels in the status bar.`}</p>
      {forwards.length === 0 ? (
        <p>No port forwards for this host yet.</p>
      ) : (
        <table className="data-table">
          <thead>
            <tr>
              <th>Forward</th>
              <th>Type</th>
              <th>State</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {forwards.map((f) => (
              <ForwardRow key={f.id} forward={f} active={active.find((a) => a.forwardId === f.id)} host={host} />
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}

export function ForwardsDialogHost() {
  const hostId = useStore(forwardsStore, (s) => s.dialogHostId);
  const hasHosts = useStore(coreDataStore, (s) => s.tree.hosts.length > 0);
  const hostGone = useStore(coreDataStore, (s) => !!hostId && !s.tree.hosts.some((h) => h.id === hostId));
  // The dialog closes by itself when its host is deleted.
  if (!hostId || (hasHosts && hostGone)) return null;
  return <ForwardsDialog hostId={hostId} />;
}
