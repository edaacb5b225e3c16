// A file-browser tab: one pane, or two side by side for working on two
// places at once. Each pane has a location list to change what it shows;
// the tab is titled after its panes.

import './files.css';

import { useCallback } from 'react';

import { env } from '../base/api/env';
import type { Host } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { FilePane, paneLabel } from './file_pane';
import { matchingHosts } from './host_chooser';
import { addSecondPane, closeOnePane, LOCAL_PANE, openFileBrowser, replacePane } from './open';
import { openTerminalHere } from './terminal_here';
import { retitle } from './tab_titles';
import { filesStore, type FilesState, type PaneSpec } from './sftp_store';
import type { SftpSessionInfo } from './types';

// The status bar on a file-browser tab: the state of the SFTP sessions its
// host panes show (the worst of them), and what the panes show. A tab of
// this computer alone has no session, so no state.
export function filesTabStatus(
  panes: PaneSpec[],
  s: Pick<FilesState, 'sftp' | 'removed' | 'paneSessions' | 'paneFailed'>,
): { dot: string | null; text: string } {
  const labels = panes.map((p) => paneLabel(p, s.sftp[s.paneSessions[p.id] ?? ''] ?? null));
  const where = `File browser: ${labels.join(' ⇄ ')}`;
  const states = panes
    .filter((p) => p.target && !p.choosing)
    .map((p) => {
      const id = s.paneSessions[p.id];
      if (s.paneFailed[p.id]) return 'failed';
      if (!id) return 'connecting';
      return s.removed[id] || s.sftp[id]?.connected === false ? 'closed' : 'connected';
    });
  const worst = (['failed', 'closed', 'connecting', 'connected'] as const).find((w) => states.includes(w));
  if (!worst) return { dot: null, text: where };
  const words = { failed: 'Failed', closed: 'Closed', connecting: 'Connecting', connected: 'Connected' };
  return { dot: worst === 'closed' ? 'idle' : worst, text: `${words[worst]} · ${where}` };
}

export function FilesTabStatus({ tabId }: { tabId: string }) {
  const shown = useStore(filesStore, (s) => {
    const status = filesTabStatus(s.tabs[tabId] ?? [], s);
    return `${status.dot ?? ''}\n${status.text}`;
  });
  const [dot, text] = shown.split('\n') as [string, string];
  return (
    <span className="status-item">
      {dot && <span className={`state-dot ${dot}`} aria-hidden="true" />}
      {text}
    </span>
  );
}

// The sidebar's and the rail's "New dual-pane file browser".
export function NewFileBrowserButton() {
  return (
    <button type="button" className="icon-button" title="New dual-pane file browser" aria-label="New dual-pane file browser" onClick={() => void openFileBrowser()}>
      <span aria-hidden="true">◫</span>
    </button>
  );
}

function locationOf(spec: PaneSpec): string {
  if (spec.choosing) return 'choose';
  if (!spec.target) return 'local';
  return spec.target.kind === 'host' ? `host:${spec.target.hostId}` : 'quick';
}

function hostPane(host: Host) {
  return { target: { kind: 'host' as const, hostId: host.id, accountId: null }, name: host.name };
}

function LocationList({ tabId, spec }: { tabId: string; spec: PaneSpec }) {
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const value = locationOf(spec);
  function choose(next: string) {
    if (next === value) return;
    if (next === 'local') replacePane(tabId, spec.id, LOCAL_PANE);
    const host = hosts.find((h) => `host:${h.id}` === next);
    if (host) replacePane(tabId, spec.id, hostPane(host));
  }
  return (
    <select className="file-pane-location" aria-label="Location" title="Location" value={value} onChange={(e) => choose(e.target.value)}>
      {spec.choosing && <option value="choose">Choose a host…</option>}
      {env().capabilities.localFiles && <option value="local">This computer</option>}
      {spec.target?.kind === 'quick' && <option value="quick">{spec.name}</option>}
      {matchingHosts(hosts, '').map((h) => (
        <option key={h.id} value={`host:${h.id}`}>
          {h.name}
        </option>
      ))}
    </select>
  );
}

function PaneSlot({ tabId, spec, count, label, otherPaneId }: { tabId: string; spec: PaneSpec; count: number; label: string; otherPaneId?: string }) {
  const onSession = useCallback(
    (info: SftpSessionInfo | null) => {
      filesStore.setState((s) => {
        const paneSessions = { ...s.paneSessions };
        if (info) paneSessions[spec.id] = info.id;
        else delete paneSessions[spec.id];
        return { paneSessions };
      });
      retitle(tabId);
    },
    [tabId, spec.id],
  );
  const here = useCallback(
    (folder: string) => {
      if (spec.target) void openTerminalHere(spec.target, label, folder);
    },
    [spec.target, label],
  );
  const onChoose = useCallback(
    (host: Host | null) => replacePane(tabId, spec.id, host ? hostPane(host) : LOCAL_PANE),
    [tabId, spec.id],
  );
  const paneButton =
    count === 1 ? (
      <button type="button" className="button small" onClick={() => addSecondPane(tabId)}>Open second pane</button>
    ) : (
      <button type="button" className="button small" title="Close this pane. The other pane stays open."
        aria-label={`Close the pane of ${label}`} onClick={() => closeOnePane(tabId, spec.id)}>
        Close this pane
      </button>
    );
  return (
    <FilePane spec={spec} onSession={onSession} onOpenTerminalHere={here} onChoose={onChoose}
      terminalHereTitle="Open a terminal on this host and cd to this folder"
      leadingTools={<LocationList tabId={tabId} spec={spec} />} trailingTools={paneButton} otherPaneId={otherPaneId} />
  );
}

export function FileBrowserTab({ tabId }: { tabId: string; visible: boolean }) {
  const panes = useStore(filesStore, (s) => s.tabs[tabId]) ?? [];
  const labels = useStore(filesStore, (s) => panes.map((p) => paneLabel(p, s.sftp[s.paneSessions[p.id] ?? ''] ?? null)).join('\n'));
  const paneLabels = labels.split('\n');
  return (
    <div className="file-browser">
      <div className={`file-browser-panes count-${panes.length}`}>
        {panes.map((spec, i) => (
          <PaneSlot key={spec.id} tabId={tabId} spec={spec} count={panes.length} label={paneLabels[i] ?? ''}
            otherPaneId={panes.length === 2 ? panes[1 - i]!.id : undefined} />
        ))}
      </div>
    </div>
  );
}
