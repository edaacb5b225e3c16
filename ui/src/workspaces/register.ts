// Puts saved workspaces into the main view: the "Workspaces" sidebar section,
// the "Workspaces" dialog with its "New tab" menu and palette entries, the
// "Updates" settings page of the program's own updates, the tabs that
// could not be reopened,
// the workspace part of the "Workspaces and logs" settings, "Move to new
// window" and "Size window to grid…" on a terminal tab's menu with the
// grid's palette entries and the "Window" settings page, resize snapping,
// the layout this window reports while it is open, the tabs a session window
// was opened with, and the reopening of the last workspace once at launch.

import './workspaces.css';

import { env } from '../base/api/env';
import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { checkForAppUpdate } from '../base/app_update';
import { coreDataStore } from '../base/core_data';
import { openFollowUpMenu } from '../base/ui/menu';
import { readWindowDescription } from '../base/api/window_description';
import {
  addNewTabMenuEntry,
  addPaletteProvider,
  addSettingsPage,
  addTabKind,
  addTerminalTabMenuEntry,
  mainViewExtras,
  moveTabToWindow,
  placeView,
  railButtons,
  registerMainViewService,
  sidebarSections,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { toast } from '../base/ui/toasts';
import { workspacesAndLogsParts } from '../session_logs';
import { activeTerminal, tabsStore } from '../terminal';
import { GRID_PRESETS } from './grid_rules';
import { openGridDialog, sizeWindowToGrid } from './grid_sizing';
import { GridDialogHost, WindowPage } from './grid_views';
import { openWorkspaceTab, tabToWorkspace } from './layout';
import type { WorkspaceTab } from './types';
import { closePlaceholderTab, PLACEHOLDER_TAB_KIND, PlaceholderTab } from './placeholder_tab';
import { UpdateDialogHost } from './update_dialog';
import { startPeriodicUpdateChecks, UpdatesPage } from './update_page';
import { WorkspaceSettingsPart, WorkspacesDialogHost, WorkspacesRailButton, WorkspacesSection } from './workspaces_views';
import { openLastWorkspace, openSaveWorkspaceDialog, openWorkspacesDialog, reloadWorkspaces, reportLayouts, resetWorkspacesOnLock, takeLaunchWorkspace } from './workspaces_store';

sidebarSections.push({ key: 'workspaces', view: WorkspacesSection });
placeView(railButtons, 60, WorkspacesRailButton);
mainViewExtras.push(GridDialogHost, WorkspacesDialogHost, UpdateDialogHost);
registerMainViewService(startPeriodicUpdateChecks);
// Between the views of the "New tab" menu and the palette's entries.
addNewTabMenuEntry({ order: 80, items: () => ['separator', { label: 'Workspaces…', onSelect: openWorkspacesDialog }] });
addPaletteProvider('appUpdate', () =>
  env().capabilities.updater ? [{ id: 'app.checkAppUpdate', title: 'Check for Qorvane updates', group: 'Help', run: () => void checkForAppUpdate(true) }] : [],
);
addPaletteProvider('workspace', () => [
  { id: 'workspace.dialog', title: 'Workspaces…', group: 'Workspaces', run: openWorkspacesDialog },
  { id: 'workspace.save', title: 'Save current layout as a workspace…', group: 'Workspaces', run: openSaveWorkspaceDialog },
  { id: 'workspace.openLast', title: 'Open last workspace', group: 'Workspaces', run: () => void openLastWorkspace() },
]);
addSettingsPage({
  id: 'window',
  label: 'Window',
  tab: 'Window',
  section: 'Window and notices',
  tooltip: 'Window snapping, size to grid, and which short notices the app shows.',
  order: 86,
  view: WindowPage,
});
addTabKind(PLACEHOLDER_TAB_KIND, { view: PlaceholderTab, noun: 'Not reopened', close: closePlaceholderTab });
workspacesAndLogsParts.push(WorkspaceSettingsPart);
onResetOnLock(resetWorkspacesOnLock);
addSettingsPage({
  id: 'updates',
  label: 'Updates',
  tab: 'Updates',
  section: 'Updates',
  tooltip: 'Update checks from Qorvane.',
  order: 88,
  view: UpdatesPage,
});

// The tabs handed to a session window: a layout's tabs, or one moved tab.
function openDescribedTabs(): void {
  const described = readWindowDescription();
  const given = described.tabs ?? (described.tab ? [described.tab] : []);
  const ids = given.map((tab) => openWorkspaceTab(tab as WorkspaceTab));
  const active = ids[described.active ?? 0];
  if (active) tabsStore.activate(active);
}

let described = false;

registerMainViewService(() => {
  let stop: (() => void) | undefined;
  let stopped = false;
  void reloadWorkspaces();
  void platform()
    .info()
    .then(async (info) => {
      if (stopped) return;
      if (info.windowLabel === 'main') {
        await takeLaunchWorkspace();
      } else if (!described) {
        described = true;
        openDescribedTabs();
      }
      if (!stopped) stop = reportLayouts(info.windowLabel);
    })
    .catch(() => undefined);
  return () => {
    stopped = true;
    stop?.();
  };
});

// The tab goes on in a window of its own, its sessions with it; only the
// tab leaves this window.
function moveTabToNewWindow(tabId: string): void {
  const state = tabsStore.getState();
  const tab = state.tabs.find((t) => t.sessionId === tabId);
  const described = tab && tabToWorkspace(tab, state.sessions);
  if (!tab || !described) return;
  void platform()
    .openSessionWindow({ ...described, sessionId: tab.sessionId })
    .then(() => tabsStore.removeTab(tab.sessionId))
    .catch((error) => toast.error(`Could not open a new window: ${errorMessage(error)}`));
}

moveTabToWindow.current = moveTabToNewWindow;

addTerminalTabMenuEntry({
  order: 72,
  items: ({ tabId }) => (env().capabilities.multiWindow ? [{ label: 'Move to new window', onSelect: () => moveTabToNewWindow(tabId) }] : []),
});

addPaletteProvider('moveTab', () => {
  const { activeId } = tabsStore.getState();
  return env().capabilities.multiWindow && activeId
    ? [{ id: 'tab.moveToWindow', title: 'Move tab to a new window', group: 'Tabs', keywords: 'detach window', run: () => moveTabToNewWindow(activeId) }]
    : [];
});

addTerminalTabMenuEntry({
  order: 75,
  items: ({ tabId }) =>
    tabsStore.getState().activeId === tabId
      ? [
          {
            label: 'Size window to grid…',
            onSelect: () =>
              openFollowUpMenu('Size window to grid', [
                ...GRID_PRESETS.map(([c, r]) => ({ label: `${c} × ${r}`, onSelect: () => void sizeWindowToGrid(c, r) })),
                { label: 'Custom size…', onSelect: openGridDialog },
              ]),
          },
        ]
      : [],
});

addPaletteProvider('window', () =>
  activeTerminal()
    ? [
        ...GRID_PRESETS.map(([c, r]) => ({
          id: `window.grid:${c}x${r}`,
          title: `Size window to ${c}×${r}`,
          group: 'Window',
          keywords: 'grid columns rows resize terminal size',
          run: () => void sizeWindowToGrid(c, r),
        })),
        { id: 'window.gridCustom', title: 'Size window to a custom grid…', group: 'Window', keywords: 'grid columns rows resize', run: openGridDialog },
      ]
    : [],
);

// The desktop snaps the window while the user resizes, where it can, as
// the setting says.
registerMainViewService(() => {
  let sent: boolean | undefined;
  const apply = () => {
    const setting = coreDataStore.getState().settings?.resizeSnapping;
    if (typeof setting !== 'boolean' || setting === sent) return;
    sent = setting;
    void platform()
      .info()
      .then((info) => (info.capabilities.resizeSnapping ? platform().setSnapping(setting) : undefined))
      .catch(() => undefined);
  };
  apply();
  return coreDataStore.subscribe(apply);
});
