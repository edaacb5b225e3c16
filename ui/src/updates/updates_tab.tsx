// The "Updates" tab: one row per host with its pending updates, reboot,
// last check, policy and last run, filtered by the chosen view, the
// attention switch and the filter text, with each host's actions.

import { useEffect, useMemo, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { openMenuAt, type MenuItem } from '../base/ui/menu';
import { openAdminSetup } from '../admin';
import { openFleetTab } from '../fleet';
import { openHostTerminal } from '../terminal';
import type { HostUpdatesRow } from './types';
import {
  agoText,
  hasSecurity,
  lastRunText,
  MANAGER_LABELS,
  nextCheckText,
  noticeText,
  policyParts,
  shownRows,
  statusLine,
  summaryText,
} from './update_rules';
import {
  ALL_HOSTS,
  checkHosts,
  isChecking,
  loadUpdates,
  loadUpdatesOnce,
  newView,
  openUpdateRunDialog,
  openUpdateSettings,
  updatesStore,
} from './updates_store';

const NEW_VIEW = '__new__';

function useNow(periodMs: number): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}

function UpdatesCell({ row, checking, now }: { row: HostUpdatesRow; checking: boolean; now: number }) {
  const s = row.status;
  if (row.problem === 'noAdminAccount') {
    return (
      <button type="button" className="button small" onClick={() => openAdminSetup([row.hostId])}>
        Set up admin account…
      </button>
    );
  }
  if (checking) {
    return (
      <span className="muted">
        Checking…{row.manager === 'windowsUpdate' && <span className="field-hint"> Windows Update searches can take a few minutes</span>}
      </span>
    );
  }
  if (!s) return <span className="muted">Not checked yet</span>;
  if (s.error) {
    return (
      <div title={s.error}>
        <span className="update-bad">Check failed</span>
        <div className="field-hint">{s.error}</div>
        {s.total > 0 && <div className="field-hint">{`Before: ${summaryText(s.total, s.security)}`}</div>}
      </div>
    );
  }
  const tone = s.total === 0 ? 'update-good' : hasSecurity(row) ? 'update-bad' : 'update-warn';
  return (
    <div>
      <span className={tone} title={agoText(s.checkedAtMs, now)}>
        {summaryText(s.total, s.security)}
      </span>
      {s.total > 0 && s.security === null && row.manager && <div className="field-hint">{`No security split (${MANAGER_LABELS[row.manager]})`}</div>}
      {row.baseUpdate && <div className="field-hint">{`Base system: ${row.baseUpdate}`}</div>}
    </div>
  );
}

function NotesCell({ row, now }: { row: HostUpdatesRow; now: number }) {
  const notice = noticeText(row);
  const last = row.lastRun;
  return (
    <div>
      {row.running ? (
        <button type="button" className="link-button" onClick={() => openFleetTab(row.running!)}>
          Updating now
        </button>
      ) : (
        last && (
          <>
            <button type="button" className="link-button" onClick={() => openFleetTab(last.runId)}>
              {lastRunText(last, (at) => agoText(at, now))}
            </button>
            {last.message && last.status !== 'succeeded' && last.status !== 'stopped' && <div className="field-hint">{last.message}</div>}
          </>
        )
      )}
      {notice && <div className="field-hint">{notice}</div>}
    </div>
  );
}

function rowMenu(row: HostUpdatesRow): MenuItem[] {
  const blocked = row.problem !== null || row.running !== null;
  const items: MenuItem[] = [
    { label: 'Reboot…', disabled: blocked, onSelect: () => openUpdateRunDialog({ hostIds: [row.hostId], groupId: null, rebootOnly: true }) },
    { label: 'Update settings…', onSelect: () => openUpdateSettings({ kind: 'host', id: row.hostId }) },
  ];
  if (row.lastRun) items.push({ label: 'Show the last run', onSelect: () => openFleetTab(row.lastRun!.runId) });
  if (row.running) items.push({ label: 'Show the run in progress', onSelect: () => openFleetTab(row.running!) });
  if (row.account) {
    const account = row.account;
    items.push({ label: `Open a terminal as ${account.username}`, onSelect: () => void openHostTerminal(row.hostId, row.hostName, account.accountId) });
  }
  items.push({ label: 'Set up admin account again…', onSelect: () => openAdminSetup([row.hostId]) });
  return items;
}

function HostRow({ row, path, checking, now }: { row: HostUpdatesRow; path: string; checking: boolean; now: number }) {
  const s = row.status;
  const policy = policyParts(row);
  const busy = checking || row.running !== null;
  const checkTitle = row.problem ? 'Set up an admin account on this host first.' : busy ? 'A check or update run is already in progress.' : 'Check for updates now';
  const where = [path, row.os ?? (row.manager ? MANAGER_LABELS[row.manager] : '')].filter(Boolean).join(' · ');
  return (
    <tr className="update-row" data-host={row.hostId}>
      <td>
        <div className="row-name">{row.hostName}</div>
        {where && <div className="field-hint">{where}</div>}
        {row.account && <div className="field-hint">{row.account.accountId ? `${row.account.label} · ${row.account.username}` : row.account.username}</div>}
      </td>
      <td>
        <UpdatesCell row={row} checking={checking} now={now} />
      </td>
      <td>{s?.rebootRequired ? <span className="update-warn">Needed</span> : '—'}</td>
      <td>
        {s && <span title={new Date(s.checkedAtMs).toLocaleString()}>{agoText(s.checkedAtMs, now)}</span>}
        {row.nextCheckMs !== null && row.problem === null && <div className="field-hint">{nextCheckText(row.nextCheckMs, now)}</div>}
      </td>
      <td>
        <div>{policy.mode}</div>
        {policy.window && (
          <div className="field-hint">
            {policy.window} {policy.open && <span className="chip">open now</span>}
          </div>
        )}
        {policy.rolling && <div className="field-hint">Rolling group</div>}
      </td>
      <td>
        <NotesCell row={row} now={now} />
      </td>
      <td className="update-actions">
        <button
          type="button"
          className="icon-button"
          aria-label={`Check ${row.hostName} for updates now`}
          title={checkTitle}
          disabled={row.problem !== null || busy}
          onClick={() => void checkHosts([row.hostId])}
        >
          ⟳
        </button>
        <button
          type="button"
          className="button small"
          disabled={row.problem !== null || row.running !== null}
          onClick={() => openUpdateRunDialog({ hostIds: [row.hostId], groupId: null, rebootOnly: false })}
        >
          Update now…
        </button>
        <button type="button" className="icon-button" aria-label={`More actions for ${row.hostName}`} onClick={(e) => openMenuAt(e.currentTarget, `Updates for ${row.hostName}`, rowMenu(row))}>
          ⋯
        </button>
      </td>
    </tr>
  );
}

export function UpdatesTab({ visible }: { tabId: string; visible: boolean }) {
  const s = useStore(updatesStore, (st) => st);
  const tree = useStore(coreDataStore, (st) => st.tree);
  const now = useNow(30_000);
  useEffect(() => {
    if (visible) loadUpdatesOnce();
  }, [visible]);
  const view = s.views.find((v) => v.id === s.current) ?? null;
  const inView = useMemo(
    () => shownRows(s.infos, tree.hosts, tree.groups, { view, attentionOnly: false, query: '' }),
    [s.infos, tree, view],
  );
  const rows = useMemo(
    () => shownRows(s.infos, tree.hosts, tree.groups, { view, attentionOnly: s.attentionOnly, query: s.query }),
    [s.infos, tree, view, s.attentionOnly, s.query],
  );
  const checkIds = view ? inView.map((r) => r.row.hostId) : [];
  const sortedViews = [...s.views].sort((a, b) => a.name.localeCompare(b.name));

  let body;
  if (s.error) body = <div className="alert" role="alert">{s.error}</div>;
  else if (!s.loaded) body = <p className="muted">Loading…</p>;
  else if (tree.hosts.length === 0)
    body = (
      <div className="empty-state">
        <h3>No hosts yet</h3>
        <p className="muted">Add a host, then set up an admin account on it to check for updates.</p>
      </div>
    );
  else if (rows.length === 0) body = <p className="muted">No host matches.</p>;
  else
    body = (
      <table className="data-table updates-table">
        <thead>
          <tr>
            <th>Host</th>
            <th>Updates</th>
            <th>Reboot</th>
            <th>Last check</th>
            <th>Policy</th>
            <th>Notes</th>
            <th aria-label="Actions" />
          </tr>
        </thead>
        <tbody>
          {rows.map(({ row, path }) => (
            <HostRow key={row.hostId} row={row} path={path} checking={isChecking(s.checking, row.hostId) || row.checking} now={now} />
          ))}
        </tbody>
      </table>
    );

  return (
    <section className="updates-tab" aria-label="Host updates">
      <header className="updates-head toolbar">
        <select
          aria-label="Update view"
          value={s.current}
          onChange={(e) => (e.target.value === NEW_VIEW ? newView() : updatesStore.setState({ current: e.target.value }))}
        >
          <option value={ALL_HOSTS}>All hosts</option>
          {sortedViews.map((v) => (
            <option key={v.id} value={v.id}>
              {v.name}
            </option>
          ))}
          <option value={NEW_VIEW}>New view…</option>
        </select>
        <input
          type="search"
          className="input"
          placeholder="Filter by host, group or system"
          aria-label="Filter hosts"
          value={s.query}
          onChange={(e) => updatesStore.setState({ query: e.target.value })}
        />
        <label className="check">
          <input type="checkbox" checked={s.attentionOnly} onChange={(e) => updatesStore.setState({ attentionOnly: e.target.checked })} />
          Needs attention only
        </label>
        <span className="spacer" />
        <button type="button" className="button" disabled={s.checking.includes('*') || (view !== null && checkIds.length === 0)} onClick={() => void checkHosts(checkIds)}>
          {view ? 'Check view' : 'Check all'}
        </button>
        <button type="button" className="button ghost" onClick={() => void loadUpdates()}>
          Reload the list
        </button>
      </header>
      {s.loaded && !s.error && <p className="updates-status muted">{statusLine(inView.map((r) => r.row))}</p>}
      {body}
    </section>
  );
}

export function UpdatesTabStatus() {
  return <span className="status-item">Host updates</span>;
}
