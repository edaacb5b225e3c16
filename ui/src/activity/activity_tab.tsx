// The "Activity" tab: what the program did on this computer, newest first,
// with filters by host, type and time span, older pages on demand, the
// CSV copy and clearing.

import { memo, useEffect, useMemo } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { openSettings } from '../base/ui_store';
import { entriesWord, hostText, kindLabel, retentionText, TIME_RANGES, TYPE_GROUPS } from './activity_rules';
import {
  activityStore,
  confirmClearActivity,
  copyActivityCsv,
  loadActivity,
  loadOlderActivity,
  setActivityFilters,
} from './activity_store';
import type { ActivityEntry } from './types';

// One formatter for every row: building one per call costs more than the
// rest of a row's rendering.
const timeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
const when = (ms: number) => timeFormat.format(ms);

function HostFilter() {
  const hostId = useStore(activityStore, (s) => s.hostId);
  const entries = useStore(activityStore, (s) => s.entries);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const sorted = [...hosts].sort((a, b) => a.name.localeCompare(b.name));
  const gone = hostId !== null && !hosts.some((h) => h.id === hostId);
  const recorded = gone ? entries.find((e) => e.hostId === hostId && e.hostName)?.hostName : undefined;
  return (
    <label className="field inline">
      <span className="field-label">Host</span>
      <select value={hostId ?? ''} onChange={(e) => setActivityFilters({ hostId: e.target.value === '' ? null : e.target.value })}>
        <option value="">All hosts</option>
        {sorted.map((h) => (
          <option key={h.id} value={h.id}>
            {h.name}
          </option>
        ))}
        {gone && <option value={hostId}>{`${recorded ?? 'Deleted host'} (deleted)`}</option>}
      </select>
    </label>
  );
}

// Rows already shown stay as they are when a page is added.
const Row = memo(function Row({ entry, names, chosen }: { entry: ActivityEntry; names: ReadonlyMap<string, string>; chosen: string | null }) {
  return (
    <tr data-id={entry.id}>
      <td>{when(entry.at)}</td>
      <td>{kindLabel(entry.kind)}</td>
      <td>{hostText(entry, names, chosen) || '—'}</td>
      <td>{entry.account ?? '—'}</td>
      <td>{entry.summary}</td>
    </tr>
  );
});

// The list alone: a busy flag or a filter that changes leaves it as it is.
const EntryTable = memo(function EntryTable({ entries, names, chosen }: { entries: readonly ActivityEntry[]; names: ReadonlyMap<string, string>; chosen: string | null }) {
  return (
    <table className="data-table activity-table">
      <thead>
        <tr>
          <th>Time</th>
          <th>Type</th>
          <th>Host</th>
          <th>Account</th>
          <th>What happened</th>
        </tr>
      </thead>
      <tbody>
        {entries.map((e) => (
          <Row key={e.id} entry={e} names={names} chosen={chosen} />
        ))}
      </tbody>
    </table>
  );
});

export function ActivityTab({ visible }: { tabId: string; visible: boolean }) {
  const s = useStore(activityStore, (st) => st);
  const hosts = useStore(coreDataStore, (st) => st.tree.hosts);
  const retention = useStore(coreDataStore, (st) => st.settings?.activityRetentionDays);
  useEffect(() => {
    const st = activityStore.getState();
    if (visible && !st.loaded && !st.loading) void loadActivity();
  }, [visible, s.loaded]);
  const names = useMemo(() => new Map(hosts.map((h) => [h.id, h.name])), [hosts]);
  const filtered = s.hostId !== null || s.filter !== 'all' || s.range !== 'all';
  return (
    <div className="activity-tab">
      <p className="muted">
        {'What Qorvane did on this computer: connections, multi-host sends, host and account changes and imports. Terminal content and secrets are never recorded. '}
        {retentionText(retention)}{' '}
        <button type="button" className="link-button" onClick={() => openSettings('activity')}>
          Change
        </button>
      </p>
      <div className="toolbar activity-filters">
        <HostFilter />
        <label className="field inline">
          <span className="field-label">Type</span>
          <select value={s.filter} onChange={(e) => setActivityFilters({ filter: e.target.value })}>
            {TYPE_GROUPS.map((g) => (
              <option key={g.id} value={g.id}>
                {g.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field inline">
          <span className="field-label">When</span>
          <select value={s.range} onChange={(e) => setActivityFilters({ range: e.target.value })}>
            {TIME_RANGES.map((r) => (
              <option key={r.id} value={r.id}>
                {r.label}
              </option>
            ))}
          </select>
        </label>
        <span className="status-spacer" />
        <button type="button" className="button small" disabled={s.loading} onClick={() => void loadActivity()}>
          Refresh
        </button>
        <button type="button" className="button small" disabled={s.entries.length === 0 || s.exporting} onClick={() => void copyActivityCsv()}>
          {s.exporting ? 'Copying…' : 'Copy as CSV'}
        </button>
        <button
          type="button"
          className="button small danger"
          disabled={s.entries.length === 0 && s.hostId === null && s.filter === 'all'}
          onClick={() => void confirmClearActivity()}
        >
          Clear log
        </button>
      </div>
      {s.error ? (
        <div className="field-error" role="alert">
          {s.error}
        </div>
      ) : s.loaded && s.entries.length === 0 ? (
        <div className="activity-empty">
          <p>No activity</p>
          <p className="muted">{filtered ? 'Nothing matches these filters.' : 'Connections and changes appear here as they happen.'}</p>
        </div>
      ) : (
        <EntryTable entries={s.entries} names={names} chosen={s.hostId} />
      )}
      {!s.error && s.nextBefore !== null && (
        <button type="button" className="button small" disabled={s.loadingOlder || s.loading} onClick={() => void loadOlderActivity()}>
          {s.loadingOlder ? 'Loading…' : 'Show older entries'}
        </button>
      )}
      <p className="visually-hidden" role="status">{`${s.entries.length} ${entriesWord(s.entries.length)} shown`}</p>
    </div>
  );
}

export function ActivityTabStatus() {
  return <span className="status-item">Activity log</span>;
}
