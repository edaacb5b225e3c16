// The "Dashboards" button: a menu of the dashboards by name and "New dashboard…".

import { openMenuAt } from '../base/ui/menu';
import { openDashboard } from './dashboard_tabs';
import { dashboardsStore, sortedByName } from './dashboards_store';

export function DashboardsButton() {
  const open = (el: Element) =>
    openMenuAt(el, 'Dashboards', [
      ...sortedByName(dashboardsStore.getState().list).map((d) => ({ label: d.name, onSelect: () => openDashboard(d.id) })),
      { label: 'New dashboard…', onSelect: () => dashboardsStore.setState({ nameDialog: { mode: 'new', targets: [] } }) },
    ]);
  return (
    <button type="button" className="icon-button" title="Dashboards" aria-label="Dashboards" onClick={(e) => open(e.currentTarget)}>
      ▦
    </button>
  );
}
