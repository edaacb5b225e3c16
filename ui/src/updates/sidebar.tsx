// The "Host updates" section of the sidebar (all hosts and each saved
// view, with what waits on them), the rail's button, and the editor of a
// saved view.

import { type KeyboardEvent, useEffect, useMemo, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { isBoolean, readLocal, writeLocal } from '../base/local';
import { useStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { Modal } from '../base/ui/modal';
import { openMenuAt, openMenuAtPointer, type MenuItem } from '../base/ui/menu';
import { HostPicker, type Picked } from '../fleet';
import type { HostUpdatesRow, UpdateView } from './types';
import { hasSecurity, hasUpdates, needsAttention, sectionRowText, viewHosts } from './update_rules';
import { ALL_HOSTS, deleteView, editView, loadUpdatesOnce, newView, openUpdatesTab, saveView, updatesStore } from './updates_store';

const OPEN_KEY = 'qor.updateViewsOpen';

function Badge({ rows }: { rows: HostUpdatesRow[] }) {
  const withUpdates = rows.filter(hasUpdates).length;
  if (withUpdates > 0) {
    const tone = rows.some(hasSecurity) ? 'critical' : 'warning';
    return <span className={`update-badge ${tone}`}>{withUpdates}</span>;
  }
  if (rows.some(needsAttention)) return <span className="monitor-dot warning" role="img" aria-label="Needs attention" title="Needs attention" />;
  return null;
}

async function confirmDelete(view: UpdateView) {
  const yes = await confirmDialog({
    title: 'Delete update view',
    message: `Delete the update view ${view.name}?`,
    detail: 'Hosts and their update settings are not changed.',
    confirm: 'Delete',
    danger: true,
  });
  if (yes) deleteView(view.id);
}

function viewMenu(view: UpdateView): MenuItem[] {
  return [
    { label: 'Open', onSelect: () => openUpdatesTab(view.id) },
    { label: 'Edit hosts and name…', onSelect: () => editView(view) },
    'separator',
    { label: 'Delete…', danger: true, onSelect: () => void confirmDelete(view) },
  ];
}

function ViewRow({ id, name, rows, hostCount, view }: { id: string; name: string; rows: HostUpdatesRow[]; hostCount: number; view?: UpdateView }) {
  const open = () => openUpdatesTab(id);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Enter' || e.key === ' ') open();
    else if (view && (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10'))) openMenuAt(e.currentTarget, name, viewMenu(view));
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const text = sectionRowText(rows);
  return (
    <div
      role="listitem"
      tabIndex={0}
      className="tree-row update-view-row"
      aria-label={name}
      title={text}
      onClick={open}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        if (!view) return;
        e.preventDefault();
        openMenuAtPointer(e, name, viewMenu(view));
      }}
    >
      <span className="row-name">{name}</span>
      <span className="muted update-view-text">{text}</span>
      <Badge rows={rows} />
      <span className="row-count" title={`${hostCount} ${hostCount === 1 ? 'host' : 'hosts'}`}>
        {hostCount}
      </span>
    </div>
  );
}

export function UpdatesSection() {
  const infos = useStore(updatesStore, (s) => s.infos);
  const views = useStore(updatesStore, (s) => s.views);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const [open, setOpen] = useState(() => readLocal(OPEN_KEY, true, isBoolean));
  useEffect(loadUpdatesOnce, []);
  const toggle = () => {
    writeLocal(OPEN_KEY, !open);
    setOpen(!open);
  };
  const allRows = tree.hosts.flatMap((h) => infos[h.id] ?? []);
  const withUpdates = allRows.filter(hasUpdates).length;
  const rowsOf = (view: UpdateView) => {
    const ids = viewHosts(view, tree.hosts, tree.groups);
    return { rows: allRows.filter((r) => ids.has(r.hostId)), count: ids.size };
  };
  return (
    <section className="sidebar-section updates-section" aria-label="Host updates">
      <header className="sidebar-section-head">
        <button type="button" className="section-toggle" aria-expanded={open} onClick={toggle}>
          <span className={`fold${open ? '' : ' folded'}`} aria-hidden="true">
            ▾
          </span>
          Host updates
          <span className="row-count" title={`${withUpdates} of ${tree.hosts.length} ${tree.hosts.length === 1 ? 'host' : 'hosts'} with updates`}>{`${withUpdates}/${tree.hosts.length}`}</span>
        </button>
        <button type="button" className="icon-button" title="New update view" aria-label="New update view" onClick={newView}>
          +
        </button>
      </header>
      {open && (
        <div className="sidebar-section-body" role="list" aria-label="Update views">
          <ViewRow id={ALL_HOSTS} name="All hosts" rows={allRows} hostCount={tree.hosts.length} />
          {[...views]
            .sort((a, b) => a.name.localeCompare(b.name))
            .map((v) => {
              const { rows, count } = rowsOf(v);
              return <ViewRow key={v.id} id={v.id} name={v.name} rows={rows} hostCount={count} view={v} />;
            })}
        </div>
      )}
    </section>
  );
}

// The rail's button: opens the Updates tab, coloured by the worst host.
export function UpdatesRailButton() {
  const infos = useStore(updatesStore, (s) => s.infos);
  const rows = Object.values(infos);
  const withUpdates = rows.filter(hasUpdates).length;
  const security = rows.filter(hasSecurity).length;
  const title = `Host updates: ${withUpdates} host(s) with updates${security > 0 ? `, ${security} with security updates` : ''}`;
  const tone = security > 0 ? ' critical' : withUpdates > 0 ? ' warning' : '';
  return (
    <button type="button" className={`icon-button updates-rail${tone}`} title={title} aria-label={title} onClick={() => openUpdatesTab()}>
      ⬆
    </button>
  );
}

// "Save" refuses a view without a name, with another view's name, or
// with nothing in it.
export function viewProblem(view: UpdateView, others: readonly UpdateView[]): string | null {
  const name = view.name.trim();
  if (!name) return 'Enter a name.';
  if (others.some((v) => v.id !== view.id && v.name.trim().toLowerCase() === name.toLowerCase())) return 'Another view has this name.';
  if (view.hostIds.length === 0 && view.groupIds.length === 0) return 'Choose at least one host or group.';
  return null;
}

function ViewEditor({ start }: { start: UpdateView }) {
  const views = useStore(updatesStore, (s) => s.views);
  const [view, setView] = useState(start);
  const [error, setError] = useState<string | null>(null);
  const existing = views.find((v) => v.id === start.id);
  const picked = useMemo(() => ({ hostIds: new Set(view.hostIds), groupIds: new Set(view.groupIds) }), [view]);
  const pick = (next: Picked) => {
    setError(null);
    setView({ ...view, hostIds: [...next.hostIds], groupIds: [...next.groupIds] });
  };
  const save = () => {
    const problem = viewProblem(view, views);
    if (problem) setError(problem);
    else saveView({ ...view, name: view.name.trim() });
  };
  const close = () => editView(null);
  return (
    <Modal
      title={existing ? `Edit update view ${existing.name}` : 'New update view'}
      onClose={close}
      footer={
        <>
          <button type="button" className="button" onClick={close}>
            Cancel
          </button>
          <button type="button" className="button primary" onClick={save}>
            Save
          </button>
        </>
      }
    >
      {error && <div className="alert" role="alert">{error}</div>}
      <label className="field">
        <span className="field-label">Name</span>
        <input type="text" value={view.name} onChange={(e) => setView({ ...view, name: e.target.value })} />
        <span className="field-hint">For example Production web servers or Weekend patching.</span>
      </label>
      <HostPicker picked={picked} onChange={pick} />
      <p className="field-hint">
        A group includes every host in it, also hosts added to it later. The view only filters the Updates tab; it does not change any host's update settings.
      </p>
    </Modal>
  );
}

export function ViewEditorHost() {
  const editing = useStore(updatesStore, (s) => s.editing);
  if (!editing) return null;
  return <ViewEditor key={editing.id} start={editing} />;
}
