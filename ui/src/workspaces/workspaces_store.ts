// The saved workspaces and the workspace settings; saving the open windows,
// reopening a workspace into this window and new ones, and the layout this
// window reports whenever its tabs change.

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { createStore } from '../base/store';
import { toast } from '../base/ui/toasts';
import { tabsStore, type TabsState } from '../terminal';
import { workspacesApi } from './api';
import { watchFilePanes } from '../files';
import { openWorkspaceTab, windowLayoutOf } from './layout';
import { placeholdersStore } from './placeholder_tab';
import type { OpenedWorkspace, WindowBoundsReport, Workspace, WorkspaceSettings } from './types';

export interface WorkspacesState {
  list: Workspace[];
  loaded: boolean;
  settings: WorkspaceSettings | null;
  // The "Workspaces" dialog is open.
  dialogOpen: boolean;
  // It opened asking for the name of a new workspace.
  dialogSaving: boolean;
}

export const workspacesStore = createStore<WorkspacesState>({ list: [], loaded: false, settings: null, dialogOpen: false, dialogSaving: false });

export function resetWorkspacesOnLock(): void {
  workspacesStore.setState({ list: [], loaded: false, settings: null, dialogOpen: false, dialogSaving: false });
}

// The workspace opened or saved last, else the first saved one.
export async function openLastWorkspace(): Promise<void> {
  if (!workspacesStore.getState().loaded) await reloadWorkspaces();
  const { list, settings } = workspacesStore.getState();
  const last = list.find((w) => w.id === settings?.lastId) ?? list[0];
  if (last) await openWorkspace(last.id);
  else toast.info('No workspace is saved yet.');
}

// Opens the "Workspaces" dialog with the list and the options read again.
export function openWorkspacesDialog(): void {
  workspacesStore.setState({ dialogOpen: true, dialogSaving: false });
  void reloadWorkspaces();
}

// The same dialog, already asking for the name to save the layout under.
export function openSaveWorkspaceDialog(): void {
  workspacesStore.setState({ dialogOpen: true, dialogSaving: true });
  void reloadWorkspaces();
}

export async function reloadWorkspaces(): Promise<void> {
  try {
    const [list, settings] = await Promise.all([workspacesApi.listWorkspaces(), workspacesApi.getWorkspaceSettings()]);
    workspacesStore.setState({ list, settings, loaded: true });
  } catch {
    // The views stay as they are.
  }
}

async function measuredBounds(): Promise<WindowBoundsReport[]> {
  try {
    const bounds = await platform().windowBounds();
    return Array.isArray(bounds) ? (bounds as WindowBoundsReport[]) : [];
  } catch {
    return [];
  }
}

// `id` null: a new workspace.
export async function saveWorkspace(id: string | null, name: string | null): Promise<Workspace | null> {
  try {
    const saved = await workspacesApi.saveWorkspace(id, name, await measuredBounds());
    toast.success(`Saved workspace ${saved.name}`);
    return saved;
  } catch (error) {
    toast.error(`Could not save the workspace: ${errorMessage(error)}`);
    return null;
  }
}

export async function renameWorkspace(id: string, name: string): Promise<void> {
  try {
    await workspacesApi.renameWorkspace(id, name);
  } catch (error) {
    toast.error(`Could not rename the workspace: ${errorMessage(error)}`);
  }
}

export async function deleteWorkspace(id: string): Promise<void> {
  try {
    await workspacesApi.deleteWorkspace(id);
  } catch (error) {
    toast.error(`Could not delete the workspace: ${errorMessage(error)}`);
  }
}

export async function setWorkspaceSettings(change: Partial<WorkspaceSettings>): Promise<void> {
  const current = workspacesStore.getState().settings ?? { reopenAtLaunch: false, saveOnQuit: false, lastId: null };
  try {
    const settings = await workspacesApi.setWorkspaceSettings({ ...current, ...change });
    workspacesStore.setState({ settings });
  } catch (error) {
    toast.error(`Could not change the workspace settings: ${errorMessage(error)}`);
  }
}

// The first window's tabs open here, each further window in a window of its
// own with the same tab descriptions; what could not be reopened is told.
export async function applyOpenedWorkspace(opened: OpenedWorkspace): Promise<void> {
  for (const info of opened.sessions) tabsStore.addSession(info);
  const [first, ...others] = opened.workspace.windows;
  if (first) {
    const ids = first.tabs.map((tab) => openWorkspaceTab(tab));
    const active = first.active === null ? null : ids[first.active];
    if (active) tabsStore.activate(active);
    if (first.bounds) await platform().setWindowBounds(first.bounds).catch(() => undefined);
  }
  for (const window of others) {
    try {
      await platform().openLayoutWindow(window.tabs, window.active, window.bounds);
    } catch (error) {
      toast.error(`Could not open a window of the workspace: ${errorMessage(error)}`);
    }
  }
  for (const notice of opened.notices) toast.warning(notice);
}

export async function openWorkspace(id: string): Promise<void> {
  const { cols, rows } = tabsStore.getState().grid;
  try {
    await applyOpenedWorkspace(await workspacesApi.openWorkspace(id, cols, rows));
  } catch (error) {
    toast.error(`Could not open the workspace: ${errorMessage(error)}`);
  }
}

// Once per run the engine hands back the last workspace, when the settings
// ask for it.
export async function takeLaunchWorkspace(): Promise<void> {
  const { cols, rows } = tabsStore.getState().grid;
  try {
    const opened = await workspacesApi.takeLaunchWorkspace(cols, rows);
    if (opened) await applyOpenedWorkspace(opened);
  } catch {
    // Nothing to reopen.
  }
}

// This window's tabs as a layout report, sent whenever they change.
export function reportLayouts(label: string, delayMs = 250): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = '';
  const send = (state: TabsState) => {
    const layout = windowLayoutOf(state, label === 'main');
    const text = JSON.stringify(layout);
    if (text === last) return;
    last = text;
    // A report that did not arrive is sent again with the next change.
    workspacesApi.reportWindowLayout(label, layout).catch(() => {
      if (last === text) last = '';
    });
  };
  send(tabsStore.getState());
  // At most one report per delay, however busy the tabs and panes are.
  const changed = () => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = undefined;
      send(tabsStore.getState());
    }, delayMs);
  };
  const stops = [tabsStore.subscribe(changed), watchFilePanes(changed), placeholdersStore.subscribe(changed)];
  return () => {
    if (timer) clearTimeout(timer);
    for (const stop of stops) stop();
  };
}
