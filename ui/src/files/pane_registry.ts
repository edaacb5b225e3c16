// The file panes on screen in this window, each as a small handle: where
// it is (its endpoint and folder), how to list it again and its label. The
// transfer events find the panes to refresh here, and a drag finds its
// source pane.

import type { FsEndpoint } from './types';

export interface PaneHandle {
  id: string;
  // Null while the pane is not connected.
  endpoint(): FsEndpoint | null;
  // The folder shown, or null before the first listing.
  folder(): string | null;
  reload(): void;
  label(): string;
}

const panes = new Map<string, PaneHandle>();

export function registerPane(handle: PaneHandle): () => void {
  panes.set(handle.id, handle);
  return () => {
    if (panes.get(handle.id) === handle) panes.delete(handle.id);
  };
}

export function paneHandle(id: string): PaneHandle | undefined {
  return panes.get(id);
}

export function sameEndpoint(a: FsEndpoint | null, b: unknown): boolean {
  if (!a || typeof b !== 'object' || b === null) return false;
  const other = b as { kind?: unknown; id?: unknown };
  if (a.kind !== other.kind) return false;
  return a.kind === 'local' || a.id === other.id;
}

export function panesShowing(endpoint: unknown, folder: string): string[] {
  return [...panes.values()].filter((p) => p.folder() === folder && sameEndpoint(p.endpoint(), endpoint)).map((p) => p.id);
}

export function reloadPane(id: string): void {
  panes.get(id)?.reload();
}
