// Puts session logging into the main view: its dialog, its settings page,
// its palette entry, its entry on every host and group of the tree, and the
// switch of a session's log on the tab menu of a terminal to a saved host.

import { addNodeAction, addPaletteProvider, addSettingsPage, addTerminalTabMenuEntry, mainViewExtras } from '../base/main_view_slots';
import { openSettings } from '../base/ui_store';
import { tabsStore } from '../terminal';
import { SessionLoggingDialogHost } from './logging_dialog';
import { openSessionLogging } from './logging_store';
import { WorkspacesAndLogsPage } from './settings_page';
import { SETTINGS_PAGE_ID } from './texts';
import { sessionLogLabel, toggleSessionLog } from './toggle';

mainViewExtras.push(SessionLoggingDialogHost);
addSettingsPage({
  id: SETTINGS_PAGE_ID,
  label: 'Workspaces and logs',
  tab: 'Workspaces and logs',
  section: 'Workspaces and logs',
  tooltip: 'Saved workspaces and session logging.',
  order: 70,
  view: WorkspacesAndLogsPage,
});
addPaletteProvider('sessionLog', () => [
  { id: 'sessionLog.settings', title: 'Session log settings…', group: 'Session logs', run: () => openSettings(SETTINGS_PAGE_ID) },
]);
addNodeAction({
  id: 'sessionLogging',
  // After Notes, as in the host and group menus' order.
  order: 11,
  menuLabel: 'Session logging…',
  paletteTitle: (kind, name) => (kind === 'host' ? `Session logging for ${name}…` : `Session logging for group ${name}…`),
  run: (node, name) => openSessionLogging(node, name),
});
// After the host's metrics, port forwards and activity.
addTerminalTabMenuEntry({
  order: 62,
  items: ({ session, hostId, split }) =>
    hostId ? [{ label: sessionLogLabel(tabsStore.getState().sessions[session], split), onSelect: () => void toggleSessionLog(session) }] : [],
});
