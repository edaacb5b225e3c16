// The "Workspaces" section of the sidebar (each saved workspace opened,
// saved over, renamed or deleted from its menu, and the open windows saved
// as a new one) and the workspace part of the "Workspaces and logs" page.

import { type FormEvent, useState } from 'react';

import { isBoolean, readLocal, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { openMenuAtPointer, type MenuItem } from '../base/ui/menu';
import type { Workspace } from './types';
import {
  deleteWorkspace,
  openWorkspace,
  renameWorkspace,
  saveWorkspace,
  setWorkspaceSettings,
  workspacesStore,
} from './workspaces_store';

const OPEN_KEY = 'qor.workspacesOpen';

function NameForm({ initial, label, onDone }: { initial: string; label: string; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(initial);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onDone(name);
  };
  return (
    <form className="workspace-name-form" onSubmit={submit}>
      <input
        aria-label={label}
        autoFocus
        value={name}
        maxLength={400}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onDone(null);
        }}
      />
      <button type="submit">{label}</button>
    </form>
  );
}

function windowsText(w: Workspace): string {
  const tabs = w.windows.reduce((n, window) => n + window.tabs.length, 0);
  return `${w.windows.length} ${w.windows.length === 1 ? 'window' : 'windows'}, ${tabs} ${tabs === 1 ? 'tab' : 'tabs'}`;
}

function WorkspaceRow({ workspace, onRename }: { workspace: Workspace; onRename: () => void }) {
  const menu = (): MenuItem[] => [
    { label: 'Open', onSelect: () => void openWorkspace(workspace.id) },
    { label: 'Save the open windows here', onSelect: () => void saveWorkspace(workspace.id, null) },
    { label: 'Rename…', onSelect: onRename },
    'separator',
    {
      label: 'Delete…',
      danger: true,
      onSelect: () =>
        void confirmDialog({ title: 'Delete workspace', message: `Delete the workspace ${workspace.name}?`, confirm: 'Delete', danger: true }).then(
          (yes) => {
            if (yes) void deleteWorkspace(workspace.id);
          },
        ),
    },
  ];
  return (
    <div
      role="listitem"
      tabIndex={0}
      className="tree-row workspace-row"
      aria-label={workspace.name}
      title={windowsText(workspace)}
      onClick={() => void openWorkspace(workspace.id)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') void openWorkspace(workspace.id);
        else if (e.key === 'F2') onRename();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenuAtPointer(e, workspace.name, menu());
      }}
    >
      <span className="row-name">{workspace.name}</span>
      {workspace.automatic && <span className="muted"> (automatic)</span>}
    </div>
  );
}

export function WorkspacesSection() {
  const list = useStore(workspacesStore, (s) => s.list);
  const loaded = useStore(workspacesStore, (s) => s.loaded);
  const [open, setOpen] = useState(() => readLocal(OPEN_KEY, true, isBoolean));
  const [naming, setNaming] = useState<{ id: string | null; name: string } | null>(null);
  const toggle = () => {
    writeLocal(OPEN_KEY, !open);
    setOpen(!open);
  };
  const done = (name: string | null) => {
    const target = naming;
    setNaming(null);
    if (name === null || !target) return;
    if (target.id) void renameWorkspace(target.id, name);
    else void saveWorkspace(null, name);
  };
  return (
    <section className="sidebar-section workspaces-section" aria-label="Workspaces">
      <header className="sidebar-section-head">
        <button type="button" className="section-toggle" aria-expanded={open} onClick={toggle}>
          <span className={`fold${open ? '' : ' folded'}`} aria-hidden="true">
            ▾
          </span>
          Workspaces
          <span className="row-count">{list.length}</span>
        </button>
        <button
          type="button"
          className="icon-button"
          title="Save the open windows as a workspace"
          aria-label="Save workspace"
          onClick={() => setNaming({ id: null, name: '' })}
        >
          +
        </button>
      </header>
      {open && (
        <div className="sidebar-section-body" role="list" aria-label="Workspaces">
          {naming && <NameForm initial={naming.name} label={naming.id ? 'Rename' : 'Save'} onDone={done} />}
          {!loaded ? (
            <p className="muted section-note">Loading…</p>
          ) : list.length === 0 ? (
            <p className="muted section-note">No workspaces yet. Save the open windows with +.</p>
          ) : (
            list.map((w) => <WorkspaceRow key={w.id} workspace={w} onRename={() => setNaming({ id: w.id, name: w.name })} />)
          )}
        </div>
      )}
    </section>
  );
}

export function WorkspaceSettingsPart() {
  const settings = useStore(workspacesStore, (s) => s.settings);
  return (
    <section className="settings-group" aria-label="Workspaces">
      <h4>Workspaces</h4>
      <label className="check-row">
        <input
          type="checkbox"
          checked={settings?.reopenAtLaunch ?? false}
          disabled={!settings}
          onChange={(e) => void setWorkspaceSettings({ reopenAtLaunch: e.target.checked })}
        />
        Reopen the last workspace when the program starts
      </label>
      <label className="check-row">
        <input
          type="checkbox"
          checked={settings?.saveOnQuit ?? false}
          disabled={!settings}
          onChange={(e) => void setWorkspaceSettings({ saveOnQuit: e.target.checked })}
        />
        Remember the open windows when the program closes
      </label>
    </section>
  );
}
