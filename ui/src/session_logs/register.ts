// Puts session logging into the main view: its dialog, its settings page
// and its palette entry.

import { addPaletteProvider, addSettingsPage, mainViewExtras } from '../base/main_view_slots';
import { openSettings } from '../base/ui_store';
import { SessionLoggingDialogHost } from './logging_dialog';
import { WorkspacesAndLogsPage } from './settings_page';
import { SETTINGS_PAGE_ID } from './texts';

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
