// Which node's notes dialog is open, whether the notes panel beside the
// terminal tabs shows and how wide it is, and which note editors hold
// unsaved text.

import type { NodeRef } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { isBoolean, isNumber, readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
import { focusedSession, tabSessions, tabsStore } from '../terminal';
import { buildTreeIndex } from '../tree';

const OPEN_KEY = 'qor.notes.open';
const WIDTH_KEY = 'qor.notes.width';
const MIN_WIDTH = 240;
const MAX_SHARE = 0.7;

export interface NotesState {
  dialog: NodeRef | null;
  // Editor id ("dialog:…" or "panel:{tab id}:…") to the node it edits.
  dirty: Map<string, NodeRef>;
  open: boolean;
  width: number;
}

export const notesStore = createStore<NotesState>({
  dialog: null,
  dirty: new Map(),
  open: readLocal(OPEN_KEY, false, isBoolean),
  width: readLocal(WIDTH_KEY, 340, isNumber),
});

// A host's notes open in the panel beside a terminal to it: the active tab
// when it has such a pane, else the first tab that does, brought forward.
// That pane gets the focus, since the panel follows the focused pane's host.
// Groups, and hosts without a terminal here, get the dialog.
export function openNotes(node: NodeRef): void {
  const pane = node.kind === 'host' ? terminalPaneOf(node.id) : null;
  if (!pane) {
    notesStore.setState({ dialog: node });
    return;
  }
  tabsStore.activate(pane.tabId);
  tabsStore.focusPane(pane.session);
  if (notesStore.getState().open) return;
  notesStore.setState({ open: true });
  writeLocal(OPEN_KEY, true);
}

function terminalPaneOf(hostId: string): { tabId: string; session: string } | null {
  const { tabs, activeId, sessions } = tabsStore.getState();
  const terminals = tabs.filter((t) => !t.kind);
  const ordered = [...terminals.filter((t) => t.sessionId === activeId), ...terminals.filter((t) => t.sessionId !== activeId)];
  for (const tab of ordered) {
    const panes = [focusedSession(tab), ...tabSessions(tab)];
    const session = panes.find((id) => {
      const target = sessions[id]?.target;
      return target?.kind === 'host' && target.hostId === hostId;
    });
    if (session) return { tabId: tab.sessionId, session };
  }
  return null;
}

export function setDirty(editorId: string, node: NodeRef | null): void {
  const dirty = new Map(notesStore.getState().dirty);
  if (node) dirty.set(editorId, node);
  else dirty.delete(editorId);
  notesStore.setState({ dirty });
}

// Asks before the unsaved edits of the editors whose ids start with `place`
// are dropped; true when there are none or the user lets them go.
export async function discardEdits(place: string): Promise<boolean> {
  const dirty = [...notesStore.getState().dirty.entries()].filter(([id]) => id.startsWith(place));
  if (dirty.length === 0) return true;
  const index = buildTreeIndex(coreDataStore.getState().tree);
  const names = [...new Set(dirty.map(([, n]) => (n.kind === 'host' ? index.hosts.get(n.id)?.name : index.groups.get(n.id)?.name) ?? ''))];
  return confirmDialog({
    title: 'Discard note changes?',
    message: `The note for ${names.join(', ')} has changes that are not saved. Discard them?`,
    confirm: 'Discard changes',
    cancel: 'Keep editing',
    danger: true,
  });
}

// The panel keeps 240 pixels at least and leaves the terminal 30% of the
// window; the floor wins in a very narrow window.
export function clampNotesWidth(width: number, windowWidth: number): number {
  return Math.round(Math.max(MIN_WIDTH, Math.min(width, windowWidth * MAX_SHARE)));
}

export function setNotesWidth(width: number): void {
  const clamped = clampNotesWidth(width, window.innerWidth);
  notesStore.setState({ width: clamped });
  writeLocal(WIDTH_KEY, clamped);
}

// Opening is immediate; closing drops the panel's unsaved edits once the
// user agrees to.
export async function toggleNotesPanel(): Promise<void> {
  const { open } = notesStore.getState();
  if (open && !(await discardEdits('panel:'))) return;
  notesStore.setState({ open: !open });
  writeLocal(OPEN_KEY, !open);
}

export function notesToggleLabel(open: boolean): string {
  return open ? 'Hide notes' : 'Show notes';
}
