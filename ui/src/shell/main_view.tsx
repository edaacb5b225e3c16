// The unlocked window: the sidebar with the host tree, the sessions column
// and the status bar, plus the dialogs every view opens.

import { type KeyboardEvent, type PointerEvent, useEffect, useMemo, useRef, useState } from 'react';

import { env } from '../base/api/env';
import { clearAccounts, reloadAccounts } from '../base/accounts';
import { clearCoreData, loadAll } from '../base/core_data';
import { useStore } from '../base/store';
import {
  focusSearch,
  openGroupDialog,
  openSettings,
  openWizard,
  setSidebarCollapsed,
  setSidebarWidth,
  SIDEBAR_SECTION_NAMES,
  type SidebarSections,
  toggleSection,
  uiStore,
} from '../base/ui_store';
import { openMenuAt, type MenuItem } from '../base/ui/menu';
import { type TreeHandle, TreeView } from '../tree';
import { Icon } from '../base/ui/icons';
import { openTerminal, parseQuickTarget, quickTabTitle, quickTargetLabel, SessionsArea, tabsStore } from '../terminal';
import { tabStatus } from './status_text';
import { connectHosts } from '../tree';
import { buildTreeIndex } from '../tree';
import { coreDataStore } from '../base/core_data';
import { lockNow, lockStore, startActivityPing } from '../base/lock';
import {
  mainViewExtras,
  placeView,
  railButtons,
  tabKind,
  runWindowCloseSteps,
  sidebarHeadButtons,
  sidebarSearchButtons,
  sidebarSections,
  startMainViewServices,
  statusBarItems,
} from '../base/main_view_slots';
import { platform } from '../base/api/platform';
import '../main_view_features';

const LOCK_TOOLTIP =
  'Lock now (Ctrl+L): hides everything until you unlock. Sessions stay connected unless Settings › Security says otherwise.';

// "Show or hide sidebar sections": each section, ticked while shown.
export function sectionMenuItems(sections: SidebarSections): MenuItem[] {
  return (Object.keys(SIDEBAR_SECTION_NAMES) as Array<keyof SidebarSections>).map((key) => ({
    label: `${sections[key] ? '✓ ' : ''}${SIDEBAR_SECTION_NAMES[key]}`,
    hint: sections[key] ? 'Shown; click to hide' : 'Hidden; click to show',
    onSelect: () => toggleSection(key),
  }));
}

function Sidebar() {
  const sections = useStore(uiStore, (s) => s.sections);
  const width = useStore(uiStore, (s) => s.sidebarWidth);
  const tick = useStore(uiStore, (s) => s.searchFocusTick);
  const [search, setSearch] = useState('');
  const searchRef = useRef<HTMLInputElement>(null);
  const treeRef = useRef<TreeHandle>(null);
  const locking = useStore(lockStore, (s) => s.locking);
  const [selectedIds, setSelectedIds] = useState<string[]>([]);
  const quick = parseQuickTarget(search);

  useEffect(() => {
    if (tick > 0) {
      searchRef.current?.focus();
      searchRef.current?.select();
    }
  }, [tick]);

  function quickConnect() {
    if (!quick) return;
    void openTerminal(quick, quickTabTitle(quick));
    setSearch('');
  }

  function connectSelected() {
    const index = buildTreeIndex(coreDataStore.getState().tree);
    connectHosts(selectedIds.flatMap((id) => index.hosts.get(id) ?? []));
  }

  function onSearchKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === 'Enter') {
      event.preventDefault();
      if (quick) quickConnect();
      else {
        const first = treeRef.current?.firstHost();
        if (first) connectHosts([first]);
      }
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      treeRef.current?.focusFirst();
    } else if (event.key === 'Escape' && search) {
      event.preventDefault();
      event.stopPropagation();
      setSearch('');
    }
  }

  function startResize(event: PointerEvent<HTMLDivElement>) {
    const startX = event.clientX;
    const startWidth = width;
    const el = event.currentTarget;
    el.setPointerCapture(event.pointerId);
    const move = (e: globalThis.PointerEvent) => setSidebarWidth(startWidth + e.clientX - startX);
    const up = () => {
      el.removeEventListener('pointermove', move);
      el.removeEventListener('pointerup', up);
    };
    el.addEventListener('pointermove', move);
    el.addEventListener('pointerup', up);
  }

  return (
    <aside className="sidebar" style={{ width }} aria-label="Hosts">
      <header className="sidebar-head">
        <h2>Hosts</h2>
        <div className="toolbar">
          <button type="button" className="icon-button" title="New group" aria-label="New group" onClick={() => openGroupDialog({ mode: 'add', parentId: null })}>
            <Icon name="folderPlus" />
          </button>
          {sidebarHeadButtons.map(({ view: B }, i) => (
            <B key={i} />
          ))}
          <button
            type="button"
            className="icon-button"
            title="Show or hide sidebar sections"
            aria-label="Show or hide sidebar sections"
            onClick={(e) => openMenuAt(e.currentTarget, 'Sidebar sections', sectionMenuItems(uiStore.getState().sections))}
          >
            <Icon name="sections" />
          </button>
          <button type="button" className="icon-button" title="Settings" aria-label="Settings" onClick={() => openSettings('terminal')}>
            <Icon name="gear" />
          </button>
          <button type="button" className="icon-button" title={LOCK_TOOLTIP} aria-label="Lock now" disabled={locking} onClick={() => void lockNow()}>
            <Icon name="lock" />
          </button>
          <button type="button" className="icon-button" title="Collapse sidebar" aria-label="Collapse sidebar" onClick={() => setSidebarCollapsed(true)}>
            <Icon name="chevronLeft" />
          </button>
        </div>
      </header>
      <div className="search-row">
        <div className="search-field">
          <Icon name="search" />
          <input
            ref={searchRef}
            type="search"
            placeholder="Search or user@host"
            aria-label="Search hosts"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={onSearchKey}
          />
          {!search && <kbd className="search-hint">Ctrl K</kbd>}
        </div>
        {sidebarSearchButtons.map((B, i) => (
          <B key={i} />
        ))}
        <button type="button" className="icon-button accent" title="Add host" aria-label="Add host" onClick={() => openWizard({ mode: 'add', groupId: null })}>
          <Icon name="plus" />
        </button>
      </div>
      {quick && (
        <button type="button" className="quick-connect" onClick={quickConnect}>
          <Icon name="terminal" />
          <span>{`Quick connect to ${quickTargetLabel(quick)}`}</span>
        </button>
      )}
      {sections.hosts && (
        <div className="sidebar-body">
          <TreeView ref={treeRef} search={search} onSelectionHosts={setSelectedIds} />
        </div>
      )}
      {sidebarSections.map(({ key, view: Section }, i) => (key === undefined || sections[key]) && <Section key={i} />)}
      {selectedIds.length >= 2 && (
        <div className="sidebar-foot">
          <button type="button" className="button primary wide" onClick={connectSelected}>
            {`Connect selected (${selectedIds.length})`}
          </button>
        </div>
      )}
      <div className="sidebar-handle" onPointerDown={startResize} aria-hidden="true" />
    </aside>
  );
}

function AddHostRailButton() {
  return (
    <button type="button" className="icon-button" title="Add host" aria-label="Add host" onClick={() => openWizard({ mode: 'add', groupId: null })}>
      <Icon name="plus" />
    </button>
  );
}
placeView(railButtons, 20, AddHostRailButton);

function Rail() {
  const locking = useStore(lockStore, (s) => s.locking);
  return (
    <nav className="rail" aria-label="Sidebar">
      <button type="button" className="icon-button" title="Expand sidebar" aria-label="Expand sidebar" onClick={() => setSidebarCollapsed(false)}>
        <Icon name="chevronRight" />
      </button>
      <button type="button" className="icon-button" title="Search hosts" aria-label="Search hosts" onClick={focusSearch}>
        <Icon name="search" />
      </button>
      {railButtons.map(({ view: B }, i) => (
        <B key={i} />
      ))}
      <span className="rail-gap" />
      <button type="button" className="icon-button" title="Settings" aria-label="Settings" onClick={() => openSettings('terminal')}>
        <Icon name="gear" />
      </button>
      <button type="button" className="icon-button" title={LOCK_TOOLTIP} aria-label="Lock now" disabled={locking} onClick={() => void lockNow()}>
        <Icon name="lock" />
      </button>
    </nav>
  );
}

function StatusBar() {
  const locking = useStore(lockStore, (s) => s.locking);
  const tabs = useStore(tabsStore, (s) => s);
  const tree = useStore(coreDataStore, (s) => s.tree);
  const hosts = useMemo(() => buildTreeIndex(tree).hosts, [tree]);
  const active = tabs.tabs.find((t) => t.sessionId === tabs.activeId);
  // A file browser or dashboard describes itself: it has no terminal
  // session to be connecting.
  const Described = active?.kind ? tabKind(active.kind)?.status : undefined;
  const status = tabStatus(active, tabs.sessions, hosts, tabs.grids);
  return (
    <footer className="status-bar">
      {active?.kind ? (
        Described && <Described tabId={active.sessionId} />
      ) : (
        <span className="status-item">
          <span className={`state-dot ${status.dot ?? 'idle'}`} aria-hidden="true" />
          {status.text}
        </span>
      )}
      <span className="status-spacer" />
      {statusBarItems.map(({ view: Item }, i) => (
        <Item key={i} />
      ))}
      {locking && <span className="status-item">Locking…</span>}
      <span className="status-item muted">v{env().version}</span>
    </footer>
  );
}

function SessionsColumn() {
  return (
    <section className="sessions" aria-label="Sessions">
      <SessionsArea />
      <StatusBar />
    </section>
  );
}

export function MainView() {
  const collapsed = useStore(uiStore, (s) => s.sidebarCollapsed);

  useEffect(() => {
    void loadAll();
    void reloadAccounts();
    const stopPing = startActivityPing();
    const stopServices = startMainViewServices();
    // Another window asked to close first lets go of what it holds; the
    // main window's close ends the program, which closes everything.
    const stopClose = env().isMainWindow ? () => undefined : platform().onCloseRequested(runWindowCloseSteps);
    return () => {
      stopPing();
      stopServices();
      stopClose();
      clearCoreData();
      clearAccounts();
    };
  }, []);

  return (
    <div className="main-view">
      {collapsed ? <Rail /> : <Sidebar />}
      <SessionsColumn />
      {mainViewExtras.map((Extra, i) => (
        <Extra key={i} />
      ))}
    </div>
  );
}
