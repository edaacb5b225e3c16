// Which node's notes dialog is open, whether the notes panel beside the
// terminal tabs shows and how wide it is, and which note editors hold
// unsaved text.

import type { NodeRef } from '../base/api/types';
import { coreDataStore } from '../base/core_data';
import { isBoolean, isNumber, readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { confirmDialog } from '../base/ui/dialogs';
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

// Without terminal tabs every note opens in the dialog.
export function openNotes(node: NodeRef): void {
  notesStore.setState({ dialog: node });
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
