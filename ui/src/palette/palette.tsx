// The command palette, the shortcut list and the window-wide key handler.

import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from 'react';

import { Modal, dialogOpen } from '../base/ui/modal';
import { lockNow } from '../base/lock';
import { onResetOnLock } from '../base/reset';
import { coreDataStore } from '../base/core_data';
import { readLocal, textList, writeLocal } from '../base/local';
import { createStore, useStore } from '../base/store';
import { focusSearch, openGroupDialog, openSettings, openWizard, setSidebarCollapsed, uiStore } from '../base/ui_store';
import { connectChoices, deleteGroupFlow, deleteHostFlow, duplicateHostFlow, openServiceLink, serviceLinks } from '../tree';
import { accountsStore } from '../base/accounts';
import { openHostTerminal } from '../terminal';
import { buildTreeIndex, groupPath, parentOfGroup, parentOfHost } from '../tree';
import { listNodeActions, listPaletteProviders, listSettingsPages, type PaletteContext } from '../base/main_view_slots';
import { type PaletteItem, PREFIXES, pushRecent, rank } from './matcher';

export const paletteStore = createStore({
  open: false,
  initial: '',
  context: { filePaneId: null } as PaletteContext,
  shortcutsOpen: false,
  recent: readLocal('qor.paletteRecent', [] as string[], textList),
});

export function openPalette(initial = ''): void {
  const focus = typeof document === 'undefined' ? null : document.activeElement;
  const pane = focus?.closest('[data-pane-id]')?.getAttribute('data-pane-id') ?? null;
  paletteStore.setState({ open: true, initial, context: { filePaneId: pane } });
}

onResetOnLock(() => paletteStore.setState({ open: false, shortcutsOpen: false }));

function staticCommands(): PaletteItem[] {
  const collapsed = uiStore.getState().sidebarCollapsed;
  return [
    { id: 'app.shortcuts', title: 'Keyboard shortcuts', group: 'Help', keywords: 'hotkeys keys keyboard', run: () => paletteStore.setState({ shortcutsOpen: true }) },
    { id: 'app.searchHosts', title: 'Search hosts or quick connect…', group: 'Hosts', shortcut: 'Ctrl+K', run: focusSearch },
    { id: 'app.addHost', title: 'Add host…', group: 'Hosts', run: () => openWizard({ mode: 'add', groupId: null }) },
    { id: 'app.newGroup', title: 'New group…', group: 'Hosts', run: () => openGroupDialog({ mode: 'add', parentId: null }) },
    { id: 'app.lock', title: 'Lock now', group: 'Security', shortcut: 'Ctrl+L', run: () => void lockNow() },
    collapsed
      ? { id: 'app.sidebarShow', title: 'Expand sidebar', group: 'Window', run: () => setSidebarCollapsed(false) }
      : { id: 'app.sidebar', title: 'Collapse sidebar', group: 'Window', run: () => setSidebarCollapsed(true) },
  ];
}

// A settings page named like a view ("Folder sync") ranks just after it.
function settingsProvider(): PaletteItem[] {
  return listSettingsPages().map((p) => ({
    id: `settings:${p.id}`,
    title: p.label,
    boost: -1,
    group: 'Settings',
    kind: 'setting',
    keywords: `settings preferences options ${p.id}`,
    run: () => openSettings(p.id),
  }));
}

// A command said of one host or group ranks after the view or action its
// words name on their own: "sync" finds the Folder sync view before "Sync a
// folder with" each host, "discover" the network scan before each group's.
// The record's name typed as well still finds it first, as no other item
// matches that.
const PER_RECORD_BOOST = -10;

function hostsProvider(): PaletteItem[] {
  const index = buildTreeIndex(coreDataStore.getState().tree);
  const accounts = accountsStore.getState().list;
  const out: PaletteItem[] = [];
  const hosts = [...index.hosts.values()].sort((a, b) => a.name.localeCompare(b.name));
  for (const h of hosts) {
    const path = groupPath(index, parentOfHost(index, h), 32);
    const base = { kind: 'host' as const, group: 'Hosts', hint: path ? `${h.address} · ${path}` : h.address };
    out.push({ ...base, id: `host.connect:${h.id}`, title: `Connect to ${h.name}`, boost: 8, run: () => void openHostTerminal(h.id, h.name) });
    const choices = connectChoices(index, h, accounts);
    if (choices.length > 1) {
      for (const c of choices) {
        out.push({
          ...base,
          id: `host.connectAs:${h.id}:${c.accountId ?? 'own'}`,
          title: `Connect to ${h.name} as ${c.label}`,
          run: () => void openHostTerminal(h.id, h.name, c.accountId),
        });
      }
    }
    const record = h as unknown as { [key: string]: unknown };
    for (const action of listNodeActions().filter((a) => !a.groupsOnly && (a.offeredFor?.(record) ?? true))) {
      out.push({ ...base, id: `host.${action.id}:${h.id}`, title: action.paletteTitle('host', h.name), boost: PER_RECORD_BOOST, run: () => action.run({ kind: 'host', id: h.id }, h.name) });
    }
    serviceLinks(h).forEach((l, i) =>
      out.push({ ...base, id: `host.link:${h.id}:${i}`, title: `Open ${l.label} (${h.name})`, hint: l.url, run: () => void openServiceLink(l) }),
    );
    out.push(
      { ...base, id: `host.edit:${h.id}`, title: `Edit ${h.name}…`, run: () => openWizard({ mode: 'edit', hostId: h.id }) },
      { ...base, id: `host.duplicate:${h.id}`, title: `Duplicate ${h.name}`, run: () => void duplicateHostFlow(h) },
      { ...base, id: `host.delete:${h.id}`, title: `Delete ${h.name}…`, run: () => void deleteHostFlow(h) },
    );
  }
  const groups = [...index.groups.values()].sort((a, b) => a.name.localeCompare(b.name));
  for (const g of groups) {
    const base = { kind: 'host' as const, group: 'Groups', hint: groupPath(index, parentOfGroup(index, g), 32) };
    out.push(
      { ...base, id: `group.newHost:${g.id}`, title: `New host in ${g.name}…`, run: () => openWizard({ mode: 'add', groupId: g.id }) },
      { ...base, id: `group.newGroup:${g.id}`, title: `New subgroup in ${g.name}…`, run: () => openGroupDialog({ mode: 'add', parentId: g.id }) },
      { ...base, id: `group.edit:${g.id}`, title: `Edit group ${g.name}…`, run: () => openGroupDialog({ mode: 'edit', groupId: g.id }) },
      ...listNodeActions().filter((action) => !action.hostsOnly).map((action) => ({
        ...base,
        id: `group.${action.id}:${g.id}`,
        title: action.paletteTitle('group', g.name),
        boost: PER_RECORD_BOOST,
        run: () => action.run({ kind: 'group', id: g.id }, g.name),
      })),
      { ...base, id: `group.delete:${g.id}`, title: `Delete group ${g.name}…`, run: () => void deleteGroupFlow(index, g) },
    );
  }
  return out;
}

// The palette's own sources first, then those the features added.
function providers(): ReadonlyArray<readonly [string, (context: PaletteContext) => PaletteItem[]]> {
  return [['settings', settingsProvider], ['hosts', hostsProvider], ...listPaletteProviders()];
}

export function collectItems(): PaletteItem[] {
  const seen = new Set<string>();
  const out: PaletteItem[] = [];
  const add = (item: PaletteItem) => {
    if (seen.has(item.id)) return;
    seen.add(item.id);
    out.push(item);
  };
  staticCommands().forEach(add);
  for (const [name, provide] of providers()) {
    try {
      provide(paletteStore.getState().context).forEach(add);
    } catch (error) {
      console.warn(`command provider ${name} failed`, error);
    }
  }
  return out;
}

function Title({ title, positions }: { title: string; positions: number[] }) {
  const chars = [...title];
  const marked = new Set(positions);
  return (
    <span className="palette-item-title">
      {chars.map((c, i) => (marked.has(i) ? <mark key={i}>{c}</mark> : c))}
    </span>
  );
}

function Palette({ initial }: { initial: string }) {
  const recent = useStore(paletteStore, (s) => s.recent);
  const [text, setText] = useState(initial);
  const [at, setAt] = useState(0);
  const items = useMemo(collectItems, []);
  const results = useMemo(() => rank(items, text, recent), [items, text, recent]);
  const listRef = useRef<HTMLUListElement>(null);
  const prefix = text.trimStart()[0];
  const active = prefix && prefix in PREFIXES ? PREFIXES[prefix] : undefined;
  const close = () => paletteStore.setState({ open: false });

  useEffect(() => {
    listRef.current?.querySelector('[aria-selected=true]')?.scrollIntoView?.({ block: 'nearest' });
  }, [at]);

  function run(item: PaletteItem) {
    const next = pushRecent(paletteStore.getState().recent, item.id);
    writeLocal('qor.paletteRecent', next);
    paletteStore.setState({ recent: next, open: false });
    setTimeout(() => {
      try {
        item.run();
      } catch (error) {
        console.warn(`command ${item.id} failed`, error);
      }
    }, 0);
  }

  function onKeyDown(e: KeyboardEvent<HTMLInputElement>) {
    const n = results.length;
    let next: number | null = null;
    if (e.key === 'ArrowDown') next = n ? (at + 1) % n : 0;
    else if (e.key === 'ArrowUp') next = n ? (at - 1 + n) % n : 0;
    else if (e.key === 'PageDown') next = Math.min(n - 1, at + 8);
    else if (e.key === 'PageUp') next = Math.max(0, at - 8);
    else if (e.key === 'Home' && e.ctrlKey) next = 0;
    else if (e.key === 'End' && e.ctrlKey) next = n - 1;
    else if (e.key === 'Enter') {
      const r = results[at];
      if (r) run(r.item);
      e.preventDefault();
      return;
    } else if (e.key === 'P' && e.ctrlKey && e.shiftKey) {
      close();
      e.preventDefault();
      return;
    }
    if (next !== null) {
      e.preventDefault();
      setAt(Math.max(0, next));
    }
  }

  const firstOther = results.findIndex((r) => !r.recent);
  const showHeadings = !parseQuery(text) && results.some((r) => r.recent);

  return (
    <Modal
      title="Command palette"
      label="Command palette"
      onClose={close}
      className="palette"
      footer={
        <>
          {Object.entries(PREFIXES).map(([p, { label }]) => (
            <button key={p} type="button" className="button small ghost" title={`Only ${label.toLowerCase()}`} onClick={() => setText(p)}>
              {`${p} ${label.split(' ')[0]!.toLowerCase()}`}
            </button>
          ))}
          <span className="spacer" />
          <button type="button" className="button small" onClick={() => paletteStore.setState({ open: false, shortcutsOpen: true })}>
            Keyboard shortcuts
          </button>
        </>
      }
    >
      <div className="palette-input">
        {active && <span className="chip accent">{active.label}</span>}
        <input
          type="text"
          autoFocus
          aria-label="Command"
          placeholder="Type a command, host, tab or setting…"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setAt(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {results.length === 0 ? (
        <p className="palette-empty">{text.trim() ? 'Nothing matches.' : 'Nothing here yet.'}</p>
      ) : (
        <ul ref={listRef} className="palette-list" role="listbox" aria-label="Results">
          {results.map((r, i) => (
            <li key={r.item.id} role="presentation">
              {showHeadings && i === 0 && <div className="palette-heading">Recently used</div>}
              {showHeadings && i === firstOther && <div className="palette-heading">{active ? active.label : 'All commands'}</div>}
              <div role="option" aria-selected={i === at} className="palette-item" onMouseMove={() => setAt(i)} onClick={() => run(r.item)}>
                <span className="palette-item-text">
                  <Title title={r.item.title} positions={r.positions} />
                  {r.item.hint && <span className="palette-item-hint">{r.item.hint}</span>}
                </span>
                {r.item.shortcut && <kbd>{r.item.shortcut}</kbd>}
                <span className="palette-item-group">{r.item.group}</span>
              </div>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

function parseQuery(text: string): string {
  const t = text.trimStart();
  return (t[0] && t[0] in PREFIXES ? t.slice(1) : t).trim();
}

const SHORTCUTS: Array<[string, Array<[string, string]>]> = [
  [
    'Anywhere',
    [
      ['Ctrl+Shift+P', 'Command palette: every action, host, tab, view and settings page'],
      ['Ctrl+K', 'Search hosts, or quick connect with user@host:port'],
      ['Ctrl+L', 'Lock now (outside a terminal)'],
      ['Ctrl+Shift+L', 'Lock now (also inside a terminal)'],
      ['Ctrl+Shift+B', 'Show or hide the clips pane'],
      ['Ctrl+Shift+Space', 'Send a clip to the active terminal (quick picker)'],
    ],
  ],
  [
    'Command palette',
    [
      ['↑ ↓, Page Up, Page Down', 'Choose a result'],
      ['Enter', 'Run it'],
      ['Esc', 'Close'],
      ['>', 'Typed first: actions only'],
      ['@', 'Typed first: hosts only'],
      ['#', 'Typed first: open tabs and windows'],
      ['/', 'Typed first: views and dashboards'],
      [':', 'Typed first: settings pages'],
    ],
  ],
  [
    'Clip quick picker',
    [
      ['Enter', 'Send the clip (runs it if it is set to run on send)'],
      ['Shift+Enter', 'Send and run'],
      ['Esc', 'Close'],
    ],
  ],
  [
    'Host tree',
    [
      ['Enter', 'Connect'],
      ['↑ ↓ ← →, Home, End', 'Move; expand or collapse groups'],
      ['Space, Shift+arrows, Ctrl+A', 'Select several hosts'],
      ['F2', 'Edit'],
      ['Delete', 'Delete'],
      ['Menu key, Shift+F10', 'Actions menu'],
    ],
  ],
  [
    'Dashboards (focused tile)',
    [
      ['Ctrl+arrows', 'Move the tile'],
      ['Ctrl+Shift+arrows', 'Resize the tile'],
    ],
  ],
  [
    'Notes',
    [
      ['Ctrl+S', 'Save'],
      ['Esc', 'Cancel'],
    ],
  ],
];

function ShortcutList() {
  const close = () => paletteStore.setState({ shortcutsOpen: false });
  return (
    <Modal
      title="Keyboard shortcuts"
      onClose={close}
      footer={
        <button type="button" className="button" onClick={close}>
          Close
        </button>
      }
    >
      {SHORTCUTS.map(([section, rows]) => (
        <section key={section} className="shortcut-section">
          <h3>{section}</h3>
          <dl className="shortcut-list">
            {rows.map(([keys, meaning]) => (
              <div key={keys + meaning} style={{ display: 'contents' }}>
                <dt>
                  <kbd>{keys}</kbd>
                </dt>
                <dd>{meaning}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Modal>
  );
}

export function PaletteHost() {
  const open = useStore(paletteStore, (s) => s.open);
  const initial = useStore(paletteStore, (s) => s.initial);
  const shortcuts = useStore(paletteStore, (s) => s.shortcutsOpen);
  return (
    <>
      {open && <Palette initial={initial} />}
      {shortcuts && <ShortcutList />}
    </>
  );
}

function inTerminal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[data-terminal]') !== null;
}

// Handles a window-wide key press; true when it was a shortcut.
export function handleGlobalKey(e: globalThis.KeyboardEvent): boolean {
  if (e.metaKey || !e.ctrlKey) return false;
  const key = e.key.toLowerCase();
  if (key === 'l' && e.shiftKey && !e.altKey) {
    void lockNow();
    return true;
  }
  if (key === 'l' && !e.shiftKey && !e.altKey && !inTerminal(e.target)) {
    void lockNow();
    return true;
  }
  if (dialogOpen()) return false;
  if (key === 'k' && !e.shiftKey && !e.altKey) {
    focusSearch();
    return true;
  }
  if (key === 'p' && e.shiftKey && !e.altKey) {
    openPalette();
    return true;
  }
  return false;
}

export function startGlobalKeys(target: Window = window): () => void {
  const listener = (e: globalThis.KeyboardEvent) => {
    if (handleGlobalKey(e)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  target.addEventListener('keydown', listener, true);
  return () => target.removeEventListener('keydown', listener, true);
}
