// The dashboard dialogs: name (new or rename), the host and group picker,
// "Add to dashboard" and the per-tile thresholds editor.

import { type FocusEvent, useMemo, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { openSettings } from '../base/ui_store';
import type { TreeRow } from '../tree';
import { checkDashboardName, pickerRows, proposeName, readThresholds, THRESHOLD_ROWS, thresholdBoxes, thresholdHeading, type ThresholdBoxes } from './dashboard_forms';
import { createAndOpen, openDashboard } from './dashboard_tabs';
import { addTargets, dashboardsStore, sortedByName, updateDashboard } from './dashboards_store';
import { DEFAULT_THRESHOLDS } from './levels';
import type { Dashboard, TileTarget } from './types';

const closeAll = () => dashboardsStore.setState({ nameDialog: null, addTo: null, pickFor: null, thresholds: null });

function Footer({ ok, okLabel, disabled, onCancel }: { ok(): void; okLabel: string; disabled?: boolean; onCancel(): void }) {
  return (
    <div className="toolbar end">
      <button type="button" className="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="button" className="button primary" disabled={disabled} onClick={ok}>
        {okLabel}
      </button>
    </div>
  );
}

// A proposed name is selected when the box takes the focus, so typing
// replaces it instead of adding to it.
const selectAll = (e: FocusEvent<HTMLInputElement>) => e.currentTarget.select();

function NameDialog() {
  const dialog = useStore(dashboardsStore, (s) => s.nameDialog);
  const list = useStore(dashboardsStore, (s) => s.list);
  const renaming = dialog?.mode === 'rename' ? list.find((d) => d.id === dialog.id) : undefined;
  const [text, setText] = useState(() => renaming?.name ?? proposeName(list.map((d) => d.name)));
  const [error, setError] = useState<string | null>(null);
  if (!dialog) return null;
  const close = () => dashboardsStore.setState({ nameDialog: null });
  const ok = () => {
    const checked = checkDashboardName(text);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    close();
    if (dialog.mode === 'new') void createAndOpen(checked.name, dialog.targets, coreDataStore.getState().tree);
    else if (renaming && checked.name !== renaming.name) void updateDashboard(renaming.id, (d) => ({ ...d, name: checked.name }));
  };
  return (
    <Modal
      title={dialog.mode === 'new' ? 'New dashboard' : 'Rename dashboard'}
      onClose={close}
      size="narrow"
      footer={<Footer ok={ok} okLabel={dialog.mode === 'new' ? 'Create dashboard' : 'Rename'} onCancel={close} />}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          ok();
        }}
      >
        <label className="field">
          <span className="field-label">Name</span>
          <input type="text" value={text} onFocus={selectAll} onChange={(e) => setText(e.target.value)} />
        </label>
        {error && <div className="field-error">{error}</div>}
      </form>
    </Modal>
  );
}

function onDashboard(d: Dashboard, target: TileTarget): boolean {
  return d.tiles.some((t) =>
    t.target.kind === 'host' ? target.kind === 'host' && t.target.hostId === target.hostId : target.kind === 'group' && t.target.groupId === target.groupId,
  );
}

const keyOf = (t: TileTarget) => (t.kind === 'host' ? `h:${t.hostId}` : `g:${t.groupId}`);

const rowTarget = (row: TreeRow): TileTarget => (row.kind === 'group' ? { kind: 'group', groupId: row.group.id } : { kind: 'host', hostId: row.host.id });

function Picker({ dashboard }: { dashboard: Dashboard }) {
  const tree = useStore(coreDataStore, (s) => s.tree);
  const [filter, setFilter] = useState('');
  const [chosen, setChosen] = useState<Map<string, TileTarget>>(new Map());
  const rows = useMemo(() => pickerRows(tree, filter), [tree, filter]);
  const close = () => dashboardsStore.setState({ pickFor: null });
  const toggle = (target: TileTarget) => {
    const next = new Map(chosen);
    if (next.has(keyOf(target))) next.delete(keyOf(target));
    else next.set(keyOf(target), target);
    setChosen(next);
  };
  const add = () => {
    close();
    addTargets(dashboard.id, [...chosen.values()]);
  };
  return (
    <Modal
      title={`Add to "${dashboard.name}"`}
      onClose={close}
      footer={
        <div className="toolbar end">
          <span className="muted">{chosen.size > 0 ? `${chosen.size} selected` : 'Choose hosts or groups'}</span>
          <span className="status-spacer" />
          <Footer ok={add} okLabel={`Add ${chosen.size}`} disabled={chosen.size === 0} onCancel={close} />
        </div>
      }
    >
      <input type="search" aria-label="Filter hosts and groups" placeholder="Filter hosts and groups" value={filter} onChange={(e) => setFilter(e.target.value)} />
      <p className="muted">A group adds one tile per host in it, including hosts added to the group later.</p>
      {rows.length === 0 ? (
        <p className="muted">{tree.hosts.length === 0 && tree.groups.length === 0 ? 'No hosts yet.' : 'Nothing matches.'}</p>
      ) : (
        <ul className="pick-list" role="tree" aria-label="Hosts and groups">
          {rows.map((row) => {
            const target = rowTarget(row);
            const there = onDashboard(dashboard, target);
            const label = row.kind === 'group' ? row.group.name : row.host.name;
            const hint = there ? 'on dashboard' : row.kind === 'group' ? 'group' : row.host.address;
            return (
              <li key={row.key} role="treeitem" aria-level={row.depth + 1} className={`pick-row ${row.kind}`} style={{ paddingLeft: row.depth * 18 }}>
                <label className="check pick-check">
                  <input type="checkbox" disabled={there} checked={there || chosen.has(keyOf(target))} onChange={() => toggle(target)} />
                  <span className="pick-text">
                    {row.kind === 'group' && (
                      <svg className="folder" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                        <path fill="currentColor" d="M1 3h5l1.5 1.5H15V13H1V3Z" />
                      </svg>
                    )}
                    <span className="pick-name">{label}</span>
                    <span className="muted">{hint}</span>
                  </span>
                </label>
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}

function PickerHost() {
  const id = useStore(dashboardsStore, (s) => s.pickFor);
  const dashboard = useStore(dashboardsStore, (s) => s.list.find((d) => d.id === id));
  return dashboard ? <Picker key={dashboard.id} dashboard={dashboard} /> : null;
}

const NEW = '';

function AddToDialog() {
  const addTo = useStore(dashboardsStore, (s) => s.addTo);
  const list = sortedByName(useStore(dashboardsStore, (s) => s.list));
  const [choice, setChoice] = useState(() => list[0]?.id ?? NEW);
  const [name, setName] = useState(() => proposeName(list.map((d) => d.name)));
  const [open, setOpen] = useState(true);
  const [error, setError] = useState<string | null>(null);
  if (!addTo) return null;
  const close = () => dashboardsStore.setState({ addTo: null });
  const ok = async () => {
    if (choice === NEW) {
      const checked = checkDashboardName(name);
      if ('error' in checked) {
        setError(checked.error);
        return;
      }
      close();
      const made = await createAndOpen(checked.name, addTo.targets, coreDataStore.getState().tree, open);
      if (made) toast.success(`Created "${made.name}" with ${addTo.label}.`);
      return;
    }
    close();
    addTargets(choice, addTo.targets);
    if (open) openDashboard(choice);
  };
  return (
    <Modal title="Add to dashboard" onClose={close} size="narrow" footer={<Footer ok={() => void ok()} okLabel="Add" onCancel={close} />}>
      <p>{`Add ${addTo.label}.`}</p>
      <label className="field">
        <span className="field-label">Dashboard</span>
        <select value={choice} onChange={(e) => setChoice(e.target.value)}>
          {list.map((d) => (
            <option key={d.id} value={d.id}>
              {d.name}
            </option>
          ))}
          <option value={NEW}>New dashboard…</option>
        </select>
      </label>
      {choice === NEW && (
        <label className="field">
          <span className="field-label">New dashboard name</span>
          <input type="text" value={name} onFocus={selectAll} onChange={(e) => setName(e.target.value)} />
        </label>
      )}
      {error && <div className="field-error">{error}</div>}
      <label className="check">
        <input type="checkbox" checked={open} onChange={(e) => setOpen(e.target.checked)} />
        <span className="check-text">Open the dashboard</span>
      </label>
    </Modal>
  );
}

function ThresholdsDialog() {
  const at = useStore(dashboardsStore, (s) => s.thresholds);
  const dashboard = useStore(dashboardsStore, (s) => s.list.find((d) => d.id === at?.dashboardId));
  const tile = dashboard?.tiles.find((t) => t.id === at?.tileId);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const notificationsOn = useStore(coreDataStore, (s) => s.settings?.metricsNotifications !== false);
  const [boxes, setBoxes] = useState<ThresholdBoxes>(() => thresholdBoxes(tile?.thresholds ?? DEFAULT_THRESHOLDS));
  const [rebootWarn, setRebootWarn] = useState(tile?.thresholds.rebootWarn ?? true);
  const [notify, setNotify] = useState(tile?.thresholds.notify ?? true);
  const [error, setError] = useState<string | null>(null);
  if (!dashboard || !tile) return null;
  const close = () => dashboardsStore.setState({ thresholds: null });
  const scope =
    tile.target.kind === 'host'
      ? (tree.hosts.find((h) => h.id === (tile.target as { hostId: string }).hostId)?.name ?? 'this host')
      : `every host in "${tree.groups.find((g) => g.id === (tile.target as { groupId: string }).groupId)?.name ?? ''}"`;
  const save = () => {
    const read = readThresholds(boxes, { rebootWarn, notify }, DEFAULT_THRESHOLDS);
    if ('error' in read) {
      setError(read.error);
      return;
    }
    close();
    void updateDashboard(dashboard.id, (d) => ({ ...d, tiles: d.tiles.map((t) => (t.id === tile.id ? { ...t, thresholds: read.thresholds } : t)) }));
  };
  const reset = () => {
    setBoxes(thresholdBoxes(DEFAULT_THRESHOLDS));
    setRebootWarn(true);
    setNotify(true);
  };
  const row = (r: (typeof THRESHOLD_ROWS)[number]) => (
    <tr key={r.label}>
      <th scope="row">{thresholdHeading(r)}</th>
      {[r.warn, r.crit].map((key, i) => (
        <td key={i}>
          {key && (
            <input
              type="text"
              inputMode="decimal"
              aria-label={`${r.label} ${i === 0 ? 'warning' : 'critical'}`}
              placeholder="off"
              value={boxes[key] ?? ''}
              onChange={(e) => setBoxes({ ...boxes, [key]: e.target.value })}
            />
          )}
        </td>
      ))}
    </tr>
  );
  return (
    <Modal
      title="Tile thresholds"
      onClose={close}
      footer={
        <div className="toolbar end">
          <button type="button" className="button" onClick={reset}>
            Reset to defaults
          </button>
          <span className="status-spacer" />
          <Footer ok={save} okLabel="Save" onCancel={close} />
        </div>
      }
    >
      <p>{`Colours the tile for ${scope} and decides when to alert. Leave a box empty to turn that check off. A host that stops responding is always critical.`}</p>
      <table className="data-table thresholds-table">
        <thead>
          <tr>
            <th />
            <th>Warning</th>
            <th>Critical</th>
          </tr>
        </thead>
        <tbody>
          {THRESHOLD_ROWS.filter((r) => !r.health).map(row)}
          <tr>
            <th colSpan={3}>Health checks</th>
          </tr>
          {THRESHOLD_ROWS.filter((r) => r.health).map(row)}
        </tbody>
      </table>
      <label className="check">
        <input type="checkbox" checked={rebootWarn} onChange={(e) => setRebootWarn(e.target.checked)} />
        <span className="check-text">Warn when the host needs a reboot</span>
      </label>
      <label className="check">
        <input type="checkbox" checked={notify} onChange={(e) => setNotify(e.target.checked)} />
        <span className="check-text">
          Desktop notifications
          <span className="field-hint">
            {notificationsOn
              ? 'When a host on this tile goes down or a metric turns critical, and when it recovers.'
              : (
                <>
                  Desktop notifications are turned off for all dashboards in{' '}
                  <button type="button" className="link-button" onClick={() => openSettings('monitoring')}>
                    Settings → Monitoring
                  </button>
                  .
                </>
              )}
          </span>
        </span>
      </label>
      {error && (
        <div className="field-error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}

export function DashboardDialogsHost() {
  const name = useStore(dashboardsStore, (s) => (s.nameDialog ? JSON.stringify(s.nameDialog) : null));
  const addTo = useStore(dashboardsStore, (s) => s.addTo);
  const thresholds = useStore(dashboardsStore, (s) => (s.thresholds ? `${s.thresholds.dashboardId}:${s.thresholds.tileId}` : null));
  return (
    <>
      {name && <NameDialog key={name} />}
      <PickerHost />
      {addTo && <AddToDialog />}
      {thresholds && <ThresholdsDialog key={thresholds} />}
    </>
  );
}

export { closeAll as closeDashboardDialogs };
