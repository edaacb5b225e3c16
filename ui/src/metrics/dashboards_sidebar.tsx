// The "Dashboards" section of the sidebar: one row per dashboard with the
// level of its hosts, opened, renamed and deleted from the keyboard or its
// menu.

import { type KeyboardEvent, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { isBoolean, readLocal, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { openMenuAt, openMenuAtPointer, type MenuItem } from '../base/ui/menu';
import { tabsStore } from '../terminal';
import { dashboardStanding } from './dashboard_layout';
import { confirmDeleteDashboard } from './dashboard_tab';
import { dashboardTabId, openDashboard } from './dashboard_tabs';
import { dashboardsStore, sortedByName } from './dashboards_store';
import { LEVEL_COLOURS } from './levels';
import { healthStore, metricsStore } from './metrics_store';
import type { Dashboard } from './types';

const OPEN_KEY = 'qor.dashboardsOpen';

const newDashboard = () => dashboardsStore.setState({ nameDialog: { mode: 'new', targets: [] } });
const rename = (d: Dashboard) => dashboardsStore.setState({ nameDialog: { mode: 'rename', id: d.id } });

function rowMenu(d: Dashboard): MenuItem[] {
  return [
    { label: 'Open', onSelect: () => openDashboard(d.id) },
    { label: 'Add hosts or groups…', onSelect: () => dashboardsStore.setState({ pickFor: d.id }) },
    { label: 'Rename…', onSelect: () => rename(d) },
    'separator',
    { label: 'Delete…', danger: true, onSelect: () => void confirmDeleteDashboard(d) },
  ];
}

const DOT_TITLES = { critical: 'A host needs attention', warning: 'A host is near a threshold' } as const;

function DashboardRow({ dashboard, current }: { dashboard: Dashboard; current: boolean }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const samples = useStore(metricsStore, (s) => s.hosts);
  const health = useStore(healthStore, (s) => s.hosts);
  const { level, hosts } = dashboardStanding(dashboard, tree, samples, health);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter' || e.key === ' ') openDashboard(dashboard.id);
    else if (e.key === 'F2') rename(dashboard);
    else if (e.key === 'Delete') void confirmDeleteDashboard(dashboard);
    else if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) openMenuAt(e.currentTarget, dashboard.name, rowMenu(dashboard));
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div
      role="listitem"
      tabIndex={0}
      className={`tree-row dashboard-row${current ? ' selected' : ''}`}
      aria-current={current ? 'page' : undefined}
      aria-label={dashboard.name}
      onClick={() => openDashboard(dashboard.id)}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenuAtPointer(e, dashboard.name, rowMenu(dashboard));
      }}
    >
      <svg className="folder" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
        <path fill="currentColor" d="M1 1h6v6H1zM9 1h6v4H9zM9 7h6v8H9zM1 9h6v6H1z" />
      </svg>
      <span className="row-name">{dashboard.name}</span>
      {level !== 'ok' && (
        <span className="monitor-dot" role="img" title={DOT_TITLES[level]} aria-label={DOT_TITLES[level]} style={{ background: LEVEL_COLOURS[level] }} />
      )}
      <span className="row-count" title={`${hosts} ${hosts === 1 ? 'host' : 'hosts'}`}>
        {hosts}
      </span>
    </div>
  );
}

export function DashboardsSection() {
  const list = useStore(dashboardsStore, (s) => s.list);
  const loaded = useStore(dashboardsStore, (s) => s.loaded);
  const activeId = useStore(tabsStore, (s) => s.activeId);
  const [open, setOpen] = useState(() => readLocal(OPEN_KEY, true, isBoolean));
  const toggle = () => {
    writeLocal(OPEN_KEY, !open);
    setOpen(!open);
  };
  return (
    <section className="sidebar-section dashboards-section" aria-label="Dashboards">
      <header className="sidebar-section-head">
        <button type="button" className="section-toggle" aria-expanded={open} onClick={toggle}>
          <span className={`fold${open ? '' : ' folded'}`} aria-hidden="true">
            ▾
          </span>
          Dashboards
          <span className="row-count">{list.length}</span>
        </button>
        <button type="button" className="icon-button" title="New dashboard" aria-label="New dashboard" onClick={newDashboard}>
          +
        </button>
      </header>
      {open && (
        <div className="sidebar-section-body" role="list" aria-label="Dashboards">
          {!loaded ? (
            <p className="muted section-note">Loading…</p>
          ) : list.length === 0 ? (
            <p className="muted section-note">
              No dashboards yet.{' '}
              <button type="button" className="link-button" onClick={newDashboard}>
                Create one
              </button>{' '}
              to watch hosts at a glance.
            </p>
          ) : (
            sortedByName(list).map((d) => <DashboardRow key={d.id} dashboard={d} current={activeId === dashboardTabId(d.id)} />)
          )}
        </div>
      )}
    </section>
  );
}
