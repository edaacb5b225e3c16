// Puts the activity log into the main view: the "Activity" tab, its
// settings page, "Activity…" on hosts, "Host activity…" on a terminal tab,
// the New tab menu and palette entries, and the reset on lock.

import './activity.css';

import {
  addNewTabMenuEntry,
  addNodeAction,
  addPaletteProvider,
  addSettingsPage,
  addTabKind,
  addTerminalTabMenuEntry,
  type PaletteItem,
} from '../base/main_view_slots';
import { onResetOnLock } from '../base/reset';
import { focusedSavedHost, tabsStore } from '../terminal';
import { ActivityTab, ActivityTabStatus } from './activity_tab';
import { ACTIVITY_TAB_ID, ACTIVITY_TAB_KIND, confirmClearActivity, copyActivityCsv, openActivityTab, resetActivityOnLock } from './activity_store';
import { ActivityPage } from './settings_page';

addTabKind(ACTIVITY_TAB_KIND, { view: ActivityTab, noun: 'Activity log', status: ActivityTabStatus });
onResetOnLock(resetActivityOnLock);

addSettingsPage({ id: 'activity', label: 'Activity', tab: 'Activity log', section: 'Monitoring and activity', order: 66, view: ActivityPage });

addNodeAction({
  id: 'activity',
  // After Metrics, before Notes, as in the host menu's order.
  order: 9,
  hostsOnly: true,
  menuLabel: 'Activity…',
  paletteTitle: (_kind, name) => `Activity for ${name}…`,
  run: (node) => openActivityTab(node.id),
});

// After Port forwards.
addTerminalTabMenuEntry({
  order: 61,
  items: ({ hostId }) => (hostId ? [{ label: 'Host activity…', onSelect: () => openActivityTab(hostId) }] : []),
});

addNewTabMenuEntry({ order: 15, items: () => [{ label: 'Activity log', onSelect: () => openActivityTab() }] });

addPaletteProvider('activity', () => {
  const items: PaletteItem[] = [
    { id: 'view.activity', title: 'Activity log', group: 'Views', kind: 'view', keywords: 'activity history log audit', run: () => openActivityTab() },
  ];
  if (tabsStore.getState().activeId === ACTIVITY_TAB_ID) {
    items.push(
      { id: 'activity.csv', title: 'Copy the activity log as CSV', group: 'Activity log', kind: 'action', keywords: 'csv export spreadsheet', run: () => void copyActivityCsv() },
      { id: 'activity.clear', title: 'Clear the activity log…', group: 'Activity log', kind: 'action', run: () => void confirmClearActivity() },
    );
  }
  const hostId = focusedSavedHost();
  if (hostId) items.push({ id: 'tab.activity', title: 'Activity for this host…', group: 'Terminal', kind: 'action', run: () => openActivityTab(hostId) });
  return items;
});
