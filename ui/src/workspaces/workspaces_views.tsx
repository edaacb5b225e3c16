// The "Workspaces" section of the sidebar (each saved workspace opened,
// saved over, renamed or deleted from its menu, and the open windows saved
// as a new one), the "Workspaces" dialog that does the same with each
// workspace's details and the options, and the workspace part of the
// "Workspaces and logs" page.

import { type FormEvent, useState } from 'react';

import { env } from '../base/api/env';
import { isBoolean, readLocal, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { openMenuAtPointer, type MenuItem } from '../base/ui/menu';
import { Modal } from '../base/ui/modal';
import type { Workspace } from './types';
import {
  deleteWorkspace,
  openWorkspace,
  openWorkspacesDialog,
  renameWorkspace,
  saveWorkspace,
  setWorkspaceSettings,
  workspacesStore,
} from './workspaces_store';

const OPEN_KEY = 'qor.workspacesOpen';

const NAME_LIMIT = 100;

export function nameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Enter a name.';
  return trimmed.length > NAME_LIMIT ? `Use up to ${NAME_LIMIT} characters.` : null;
}

function NameDialog({ initial, renaming, onDone }: { initial: string; renaming: boolean; onDone: (name: string | null) => void }) {
  const [name, setName] = useState(initial);
  const [problem, setProblem] = useState<string | null>(null);
  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    const found = nameProblem(name);
    setProblem(found);
    if (found === null) onDone(name.trim());
  };
  const footer = (
    <div className="toolbar end">
      <button type="button" className="button" onClick={() => onDone(null)}>
        Cancel
      </button>
      <button
        type="submit"
        form="workspace-name-form"
        className="button primary"
        title={renaming ? undefined : 'Saves every window, tab, split pane and panel open now under this name.'}
      >
        {renaming ? 'Rename' : 'Save'}
      </button>
    </div>
  );
  return (
    <Modal title={renaming ? 'Rename workspace' : 'Save workspace'} size="narrow" layer="choice" onClose={() => onDone(null)} footer={footer}>
      <form id="workspace-name-form" onSubmit={submit}>
        <label className="field">
          <span className="field-label">Name</span>
          <input type="text" placeholder="Morning checks" value={name} onChange={(e) => setName(e.target.value)} />
          {!renaming && <span className="field-hint">Every window, tab, split pane and panel open now.</span>}
          {problem && <span className="field-error" role="alert">{problem}</span>}
        </label>
      </form>
    </Modal>
  );
}

function windowsText(w: Workspace): string {
  const tabs = w.windows.reduce((n, window) => n + window.tabs.length, 0);
  return `${w.windows.length} ${w.windows.length === 1 ? 'window' : 'windows'}, ${tabs} ${tabs === 1 ? 'tab' : 'tabs'}`;
}

function confirmDelete(workspace: Workspace): void {
  void confirmDialog({
    title: 'Delete workspace',
    message: `Delete the workspace ${workspace.name}?`,
    detail: 'Open windows and sessions are not affected.',
    confirm: 'Delete',
    danger: true,
  }).then((yes) => {
    if (yes) void deleteWorkspace(workspace.id);
  });
}

function confirmUpdate(workspace: Workspace): void {
  void confirmDialog({
    title: 'Update workspace',
    message: `Replace the layout saved in ${workspace.name} with the windows and tabs open now?`,
    confirm: 'Update',
  }).then((yes) => {
    if (yes) void saveWorkspace(workspace.id, null);
  });
}

function WorkspaceRow({ workspace, onRename }: { workspace: Workspace; onRename: () => void }) {
  const menu = (): MenuItem[] => [
    { label: 'Open', onSelect: () => void openWorkspace(workspace.id) },
    { label: 'Save the open windows here', onSelect: () => void saveWorkspace(workspace.id, null) },
    { label: 'Rename…', onSelect: onRename },
    'separator',
    { label: 'Delete…', danger: true, onSelect: () => confirmDelete(workspace) },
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
        <button type="button" className="icon-button" title="Manage workspaces" aria-label="Manage workspaces" onClick={openWorkspacesDialog}>
          ⋯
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
      {naming && <NameDialog initial={naming.name} renaming={naming.id !== null} onDone={done} />}
      {open && (
        <div className="sidebar-section-body" role="list" aria-label="Workspaces">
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

// On the settings page with a way to the dialog; in the dialog the options alone.
export function WorkspaceSettingsPart({ settingsOnly = false }: { settingsOnly?: boolean }) {
  const settings = useStore(workspacesStore, (s) => s.settings);
  return (
    <section className="settings-group" aria-label="Workspaces">
      <h4>Workspaces</h4>
      {!settingsOnly && (
        <button type="button" className="button" onClick={openWorkspacesDialog}>
          Manage workspaces…
        </button>
      )}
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

const SAVED_AT = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

const INTRO =
  'A workspace remembers every window, its tabs, split panes, SFTP panels, file browsers and views. Opening it connects everything again; login prompts appear as usual.';
const WITHOUT_POSITIONS = ' Under Wayland windows reopen at their saved sizes, and the desktop decides where they go.';

function DialogItem({ workspace, last, onRename }: { workspace: Workspace; last: boolean; onRename: () => void }) {
  const open = () => {
    workspacesStore.setState({ dialogOpen: false });
    void openWorkspace(workspace.id);
  };
  return (
    <li className="workspace-item" aria-label={workspace.name}>
      <div className="workspace-item-text">
        <span className="row-name">{workspace.name}</span>
        {workspace.automatic && <span className="chip">Remembered at quit</span>}
        {last && <span className="chip accent">Last used</span>}
        <span className="muted">{`${windowsText(workspace)} · saved ${SAVED_AT.format(new Date(workspace.updatedAt))}`}</span>
      </div>
      <div className="toolbar">
        <button type="button" className="button" title="Opens every window and tab of this workspace and connects them again. What is open now stays open." onClick={open}>
          Open
        </button>
        <button type="button" className="button" title="Replaces the layout saved in this workspace with the windows and tabs open now. You confirm first." onClick={() => confirmUpdate(workspace)}>
          Update
        </button>
        <button type="button" className="button" title="Gives this workspace a new name." onClick={onRename}>
          Rename
        </button>
        <button
          type="button"
          className="button danger"
          aria-label={`Delete ${workspace.name}`}
          title="Deletes this saved workspace, after you confirm. Open windows and sessions are not affected."
          onClick={() => confirmDelete(workspace)}
        >
          Delete
        </button>
      </div>
    </li>
  );
}

function WorkspacesDialog() {
  const list = useStore(workspacesStore, (s) => s.list);
  const loaded = useStore(workspacesStore, (s) => s.loaded);
  const lastId = useStore(workspacesStore, (s) => s.settings?.lastId ?? null);
  const [naming, setNaming] = useState<{ id: string | null; name: string } | null>(() =>
    workspacesStore.getState().dialogSaving ? { id: null, name: '' } : null,
  );
  const close = () => workspacesStore.setState({ dialogOpen: false, dialogSaving: false });
  const done = (name: string | null) => {
    const target = naming;
    setNaming(null);
    if (name === null || !target) return;
    if (target.id) void renameWorkspace(target.id, name);
    else void saveWorkspace(null, name);
  };
  const sorted = [...list].sort((a, b) => a.name.localeCompare(b.name));
  return (
    <Modal
      title="Workspaces"
      onClose={close}
      className="workspaces-dialog"
      footer={
        <div className="toolbar end">
          <button
            type="button"
            className="button"
            title="Saves every window, tab, split pane and panel open now as a new workspace."
            onClick={() => setNaming({ id: null, name: '' })}
          >
            Save current layout as…
          </button>
          <button type="button" className="button primary" onClick={close}>
            Close
          </button>
        </div>
      }
    >
      <p>{INTRO + (env().capabilities.windowPositions ? '' : WITHOUT_POSITIONS)}</p>
      {naming && <NameDialog initial={naming.name} renaming={naming.id !== null} onDone={done} />}
      {!loaded ? (
        <p className="muted">Loading…</p>
      ) : sorted.length === 0 ? (
        <p className="muted">No workspaces yet. Arrange your windows and tabs, then save the layout.</p>
      ) : (
        <ul className="workspace-list">
          {sorted.map((w) => (
            <DialogItem key={w.id} workspace={w} last={w.id === lastId} onRename={() => setNaming({ id: w.id, name: w.name })} />
          ))}
        </ul>
      )}
      <WorkspaceSettingsPart settingsOnly />
    </Modal>
  );
}

export function WorkspacesDialogHost() {
  const open = useStore(workspacesStore, (s) => s.dialogOpen);
  return open ? <WorkspacesDialog /> : null;
}

// The rail's way to the saved workspaces.
export function WorkspacesRailButton() {
  return (
    <button type="button" className="icon-button" title="Workspaces" aria-label="Workspaces" onClick={openWorkspacesDialog}>
      <span aria-hidden="true">▤</span>
    </button>
  );
}
