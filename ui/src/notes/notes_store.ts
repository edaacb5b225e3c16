// Which node's notes dialog is open, and which note editors hold unsaved text.

import type { NodeRef } from '../base/api/types';
import { createStore } from '../base/store';

export const notesStore = createStore<{ dialog: NodeRef | null; dirty: Map<string, NodeRef> }>({
  dialog: null,
  dirty: new Map(),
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
