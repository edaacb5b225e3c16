// The notes panel at the right of a terminal tab: the notes of the tab's
// saved host and of the groups above it, editable in place.

import './notes.css';

import { type MouseEvent, useRef } from 'react';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { dialogOpen } from '../base/ui/modal';
import { focusedSession, tabsStore } from '../terminal';
import { NotesStack } from './notes_dialog';
import { clampNotesWidth, notesStore, notesToggleLabel, setNotesWidth, toggleNotesPanel } from './notes_store';

const CLOSE_TITLE = 'Close notes panel (Ctrl+Shift+N)';

export function NotesSidePanel({ tabId, visible }: { tabId: string; visible: boolean }) {
  const open = useStore(notesStore, (s) => s.open);
  const width = useStore(notesStore, (s) => s.width);
  const place = `panel:${tabId}:`;
  const editing = useStore(notesStore, (s) => [...s.dirty.keys()].some((id) => id.startsWith(place)));
  const current = useStore(tabsStore, (s) => {
    const tab = s.tabs.find((t) => t.sessionId === tabId);
    const target = tab && !tab.kind ? s.sessions[focusedSession(tab)]?.target : undefined;
    return target?.kind === 'host' ? target.hostId : null;
  });
  // An edit in progress keeps its host on screen when the tab's session
  // moves to another one.
  const shown = useRef<string | null>(current);
  if (!editing) shown.current = current;
  const hostId = shown.current;
  const hostName = useStore(coreDataStore, (s) => (hostId ? s.tree.hosts.find((h) => h.id === hostId)?.name : undefined));
  if (!open) return null;
  const shownWidth = clampNotesWidth(width, window.innerWidth);
  // Dragging the left edge: the panel grows as the pointer moves left.
  const startResize = (down: MouseEvent<HTMLDivElement>) => {
    if (down.button !== 0) return;
    down.preventDefault();
    const from = down.clientX;
    const move = (e: globalThis.MouseEvent) => setNotesWidth(shownWidth - (e.clientX - from));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return (
    <aside className="notes-side" hidden={!visible} aria-label="Notes" style={{ width: shownWidth }}>
      <div className="notes-side-resize" role="separator" aria-orientation="vertical" aria-label="Resize the notes panel" aria-valuenow={shownWidth}
        onMouseDown={startResize} />
      <header className="notes-side-head">
        <strong>{hostName ? `Notes · ${hostName}` : 'Notes'}</strong>
        <button type="button" className="icon-button" aria-label="Close notes panel" title={CLOSE_TITLE} onClick={() => void toggleNotesPanel()}>
          ×
        </button>
      </header>
      <div className="notes-side-body">
        {hostId ? (
          <NotesStack node={{ kind: 'host', id: hostId }} place={place} />
        ) : (
          <p className="muted">This session is not a saved host, so it has no notes. Save it as a host to keep notes for it.</p>
        )}
      </div>
    </aside>
  );
}

// The tab strip's toggle for the active terminal tab.
export function NotesStripButton() {
  const open = useStore(notesStore, (s) => s.open);
  const title = `${notesToggleLabel(open)} (Ctrl+Shift+N)`;
  return (
    <button type="button" className={`icon-button${open ? ' active' : ''}`} title={title} aria-label={title} aria-pressed={open}
      onClick={() => void toggleNotesPanel()}>
      <svg className="icon" viewBox="0 0 16 16" width={16} height={16} aria-hidden="true">
        <path d="M3.5 1.5h6l3 3v10h-9z M5.5 7.5h5 M5.5 10h5 M5.5 12.5h3" fill="none" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
      </svg>
    </button>
  );
}

export function terminalTabActive(): boolean {
  const { tabs, activeId } = tabsStore.getState();
  const tab = tabs.find((t) => t.sessionId === activeId);
  return !!tab && !tab.kind;
}

// Ctrl+Shift+N shows or hides the panel while a terminal tab is active and
// no dialog is open; true when the key was taken.
export function handleNotesKey(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === 'n')) return false;
  if (!terminalTabActive() || dialogOpen()) return false;
  void toggleNotesPanel();
  return true;
}
