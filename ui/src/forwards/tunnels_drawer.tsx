// The "Tunnels" drawer of the running forwards and its status-bar button.

import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';

import { errorMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import {
  activeAddress,
  activeName,
  drawerSummary,
  formatBytes,
  relayFailureText,
  stateError,
  stateLabel,
  stateTone,
} from './forward_rules';
import { forwardsStore, openForwardsDialog, stopForward, toggleDrawer } from './forwards_store';
import type { ActiveForward } from './types';

async function copyAddress(address: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(address);
    toast.success(`Copied ${address}`);
  } catch (error) {
    void errorMessage(error);
    toast.error(`Could not copy ${address} to the clipboard.`);
  }
}

function TunnelRow({ active }: { active: ActiveForward }) {
  const saved = useStore(forwardsStore, (s) => s.saved.find((f) => f.id === active.forwardId));
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === active.hostId));
  const failed = active.state.state === 'failed';
  const address = activeAddress(active, saved, host?.address);
  const name = activeName(active, saved);
  const error = stateError(active);
  return (
    <tr>
      <td>
        <div>{saved?.label?.trim() || name}</div>
        <div className="muted">{active.description}</div>
      </td>
      <td>
        <span className={`forward-dot ${stateTone(active)}`} aria-hidden="true" /> {stateLabel(active)}
        {error && <div className="field-error">{error}</div>}
        {relayFailureText(active) && <div className="field-error forward-relay-failure">{relayFailureText(active)}</div>}
      </td>
      <td>
        {failed ? null : address ? (
          <>
            {active.kind === 'remote' && `${host?.name ?? 'server'}: `}
            {address}{' '}
            <button type="button" className="button small" aria-label={`Copy ${address}`} onClick={() => void copyAddress(address)}>
              Copy
            </button>
          </>
        ) : (
          'pending'
        )}
      </td>
      <td>{`${active.openConnections} open / ${active.totalConnections} total`}</td>
      <td>{formatBytes(active.bytesUp)}</td>
      <td>{formatBytes(active.bytesDown)}</td>
      <td>
        <div className="toolbar end">
        <button type="button" className="button" aria-label={`Port forwards of ${host?.name ?? 'this host'}`} onClick={() => openForwardsDialog(active.hostId)}>
          Port forwards…
        </button>
        <button type="button" className="button" onClick={() => void stopForward(active.forwardId)}>
          {failed ? 'Dismiss' : 'Stop'}
        </button>
        </div>
      </td>
    </tr>
  );
}

// The drawer stands in the sessions column, above the status bar, so it
// covers neither the sidebar nor the bar.
export function TunnelsDrawerHost() {
  const open = useStore(forwardsStore, (s) => s.drawerOpen);
  const active = useStore(forwardsStore, (s) => s.active);
  const [column, setColumn] = useState<Element | null>(null);
  useEffect(() => setColumn(document.querySelector('.main-view .sessions')), []);
  if (!open) return null;
  const drawer = <TunnelsDrawer active={active} />;
  return column ? createPortal(drawer, column) : drawer;
}

function TunnelsDrawer({ active }: { active: ActiveForward[] }) {
  const rows = [...active].sort((a, b) => (a.description < b.description ? -1 : a.description > b.description ? 1 : 0));
  return (
    <aside className="tunnels-drawer" aria-label="Tunnels">
      <header className="toolbar">
        <h3>Tunnels</h3>
        <span className="muted">{drawerSummary(active)}</span>
        <span className="status-spacer" />
        <button type="button" className="button" onClick={toggleDrawer}>
          Close
        </button>
      </header>
      {rows.length === 0 ? (
        <p className="muted">No tunnels running. Start one from a host's Port forwards dialog.</p>
      ) : (
        <table className="data-table">
          <thead>
            <tr>
              <th>Tunnel</th>
              <th>State</th>
              <th>Address</th>
              <th>Connections</th>
              <th>Sent</th>
              <th>Received</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {rows.map((a) => (
              <TunnelRow key={a.forwardId} active={a} />
            ))}
          </tbody>
        </table>
      )}
    </aside>
  );
}

export function TunnelsButton() {
  const active = useStore(forwardsStore, (s) => s.active);
  const open = useStore(forwardsStore, (s) => s.drawerOpen);
  if (active.length === 0) return null;
  const troubled = active.some((a) => a.state.state === 'failed' || a.state.state === 'reconnecting');
  return (
    <button type="button" className={`status-button${open ? ' on' : ''}${troubled ? ' warning' : ''}`} aria-pressed={open} onClick={toggleDrawer}>
      {`Tunnels ${active.length}`}
      {troubled && <span aria-label="some tunnels need attention"> ⚠</span>}
    </button>
  );
}
