// Puts saved workspaces into the main view: the "Workspaces" sidebar section,
// the "Updates" settings page of the program's own updates, the tabs that
// could not be reopened,
// the workspace part of the "Workspaces and logs" settings, "Move to new
// window" on a terminal tab's menu, the layout this window reports while it
// is open, the tabs a session window was opened with, and the reopening of
// the last workspace once at launch.

import { platform } from '../base/api/platform';
import { readWindowDescription } from '../base/api/window_description';
import { addSettingsPage, addTabKind, addTerminalTabMenuEntry, registerMainViewService, sidebarSections } from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { workspacesAndLogsParts } from '../session_logs';
import { tabsStore } from '../terminal';
import { tabFromWorkspace, tabToWorkspace } from './layout';
import type { WorkspaceTab } from './types';
import { closePlaceholderTab, PLACEHOLDER_TAB_KIND, PlaceholderTab } from './placeholder_tab';
import { UpdatesPage } from './update_page';
import { WorkspaceSettingsPart, WorkspacesSection } from './workspaces_views';
import { reloadWorkspaces, reportLayouts, resetWorkspacesOnLock, takeLaunchWorkspace } from './workspaces_store';

sidebarSections.push({ key: 'workspaces', view: WorkspacesSection });
addTabKind(PLACEHOLDER_TAB_KIND, { view: PlaceholderTab, noun: 'Not reopened', close: closePlaceholderTab });
workspacesAndLogsParts.push(WorkspaceSettingsPart);
onResetOnLock(resetWorkspacesOnLock);
addSettingsPage({
  id: 'programUpdates',
  label: 'Updates',
  tab: 'Updates',
  section: 'About',
  tooltip: 'New versions of Qorvane: check, and install now or when the program closes.',
  order: 92,
  view: UpdatesPage,
});

// The tabs handed to a session window: a layout's tabs, or one moved tab.
function openDescribedTabs(): void {
  const described = readWindowDescription();
  const given = described.tabs ?? (described.tab ? [described.tab] : []);
  given.forEach((tab, i) => {
    const entry = tabFromWorkspace(tab as WorkspaceTab);
    if (entry) tabsStore.addTab(entry, described.active === null ? i === 0 : i === described.active);
  });
}

let described = false;
// Whether this program opens further windows; known once the main view runs.
let multiWindow = false;

registerMainViewService(() => {
  let stop: (() => void) | undefined;
  let stopped = false;
  void reloadWorkspaces();
  void platform()
    .info()
    .then(async (info) => {
      multiWindow = info.capabilities.multiWindow;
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

addTerminalTabMenuEntry({
  order: 65,
  items: ({ tabId }) =>
    multiWindow ? [
    {
      label: 'Move to new window',
      onSelect: () => {
        const state = tabsStore.getState();
        const tab = state.tabs.find((t) => t.sessionId === tabId);
        const described = tab && tabToWorkspace(tab, state.sessions);
        if (!tab || !described) return;
        // The sessions go on in the new window; only the tab leaves this one.
        void platform()
          .openSessionWindow({ ...described, sessionId: tab.sessionId })
          .then(() => tabsStore.removeTab(tab.sessionId))
          .catch(() => undefined);
      },
    },
  ] : [],
});
