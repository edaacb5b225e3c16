// The demo's stand-in for workspaces: saved from the windows' reported
// layouts, opened as new pretend sessions.

import { type DemoEngine, demoId, fail, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addWorkspacesDemo(e: DemoEngine): void {
  let workspaces: Rec[] = [];
  let workspaceSettings: Rec = { reopenAtLaunch: false, saveOnQuit: false, lastId: null };
  // The last layout each window reported; a saved workspace is their copy.
  const layouts = new Map<string, Rec>();
  e.handle('reportWindowLayout', (r) => {
    if (r.layout) layouts.set(String(r.window), r.layout as Rec);
    else layouts.delete(String(r.window));
    return unit;
  });
  e.handle('listWorkspaces', () => reply('workspaces', workspaces));
  e.handle('saveWorkspace', (r) => {
    const existing = workspaces.find((w) => w.id === r.id);
    const bounds = new Map(((r.bounds as Rec[] | undefined) ?? []).map((b) => [String(b.window), b.bounds]));
    const windows = [...layouts].map(([label, l]) => ({ ...l, bounds: bounds.get(label) ?? l.bounds ?? null }));
    const w = { id: existing?.id ?? demoId('ws'), name: r.name ?? existing?.name ?? 'Workspace', automatic: false, windows, createdAt: existing?.createdAt ?? Date.now(), updatedAt: Date.now() };
    workspaces = [...workspaces.filter((x) => x.id !== w.id), w];
    e.record('workspaceSaved', null, null, `Saved the workspace "${String(r.name)}"`);
    e.emit('workspacesChanged');
    return reply('workspace', w);
  });
  e.handle('renameWorkspace', (r) => {
    const w = workspaces.find((x) => x.id === r.id) ?? fail('notFound', 'workspace not found');
    w.name = r.name;
    e.emit('workspacesChanged');
    return reply('workspace', w);
  });
  e.handle('deleteWorkspace', (r) => {
    workspaces = workspaces.filter((x) => x.id !== r.id);
    e.record('workspaceDeleted', null, null, 'Deleted a workspace');
    e.emit('workspacesChanged');
    return unit;
  });
  e.handle('openWorkspace', (r) => {
    const w = workspaces.find((x) => x.id === r.id) ?? fail('notFound', 'workspace not found');
    e.record('workspaceOpened', null, null, `Opened the workspace "${String(w.name)}"`);
    // Its terminals open again as new pretend sessions.
    const sessions: Rec[] = [];
    const visit = (pane: Rec) => {
      if (pane.kind === 'leaf') {
        if (pane.target) sessions.push(e.openSession(pane.target as Rec, Number(r.cols) || 80, Number(r.rows) || 24));
      } else {
        visit(pane.a as Rec);
        visit(pane.b as Rec);
      }
    };
    for (const win of w.windows as Rec[]) for (const tab of (win.tabs as Rec[]) ?? []) if (tab.kind === 'terminal' && tab.layout) visit(tab.layout as Rec);
    return reply('openedWorkspace', { workspace: w, sessions, notices: [] });
  });
  e.handle('takeLaunchWorkspace', () => reply('launchWorkspace', null));
  e.handle('getWorkspaceSettings', () => reply('workspaceSettings', workspaceSettings));
  e.handle('setWorkspaceSettings', (r) => {
    workspaceSettings = r.settings as Rec;
    return reply('workspaceSettings', workspaceSettings);
  });
}
