// A file-browser tab: one pane, or two side by side for working on two
// places at once. The tab is titled after its panes.

import './files.css';

import { useCallback } from 'react';

import { env } from '../base/api/env';
import { useStore } from '../base/store';
import { tabsStore } from '../terminal';
import { FilePane, paneLabel } from './file_pane';
import { openTerminalHere } from './terminal_here';
import { filesStore, type PaneSpec } from './sftp_store';
import type { SftpSessionInfo } from './types';

export function tabTitle(panes: PaneSpec[], sftp: Record<string, SftpSessionInfo>, sessions: Record<string, string>): string {
  return `Files: ${panes.map((p) => paneLabel(p, sftp[sessions[p.id] ?? ''] ?? null)).join(' ⇄ ')}`;
}

export function retitle(tabId: string): void {
  const s = filesStore.getState();
  const panes = s.tabs[tabId];
  if (!panes) return;
  const title = tabTitle(panes, s.sftp, s.paneSessions);
  tabsStore.updateTab(tabId, (t) => (t.title === title ? t : { ...t, title }));
}

function PaneSlot({ tabId, spec }: { tabId: string; spec: PaneSpec }) {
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
      if (spec.target) void openTerminalHere(spec.target, spec.name, folder);
    },
    [spec.target, spec.name],
  );
  return <FilePane spec={spec} onSession={onSession} onOpenTerminalHere={here} />;
}

export function FileBrowserTab({ tabId }: { tabId: string; visible: boolean }) {
  const panes = useStore(filesStore, (s) => s.tabs[tabId]) ?? [];
  function openSecond() {
    const local: PaneSpec = { id: crypto.randomUUID(), target: null, name: 'This computer' };
    filesStore.setState((s) => ({ tabs: { ...s.tabs, [tabId]: [local, ...(s.tabs[tabId] ?? [])] } }));
    retitle(tabId);
  }
  return (
    <div className="file-browser">
      {panes.length === 1 && env().capabilities.localFiles && (
        <div className="file-browser-tools">
          <button type="button" className="button small" onClick={openSecond}>Open second pane</button>
        </div>
      )}
      <div className={`file-browser-panes count-${panes.length}`}>
        {panes.map((spec) => (
          <PaneSlot key={spec.id} tabId={tabId} spec={spec} />
        ))}
      </div>
    </div>
  );
}
