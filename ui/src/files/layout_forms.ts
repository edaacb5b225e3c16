// File panes as a window's layout describes them, and back: what a files
// tab or a terminal's SFTP side panel shows (where, which folder, hidden
// files or not), so a saved workspace or a tab moved to another window opens
// them again where they were.

import { coreDataStore } from '../base/core_data';
import type { SessionTarget } from '../terminal';
import { quickTargetLabel } from '../terminal';
import { FILES_TAB_KIND, openFilesTab } from './open';
import { filesStore, hiddenKey, type PaneSpec } from './sftp_store';

export { FILES_TAB_KIND };

export interface PaneForm {
  target: SessionTarget | null;
  path: string | null;
  showHidden: boolean;
  choose: boolean;
}

export interface SidePanelForm {
  open: boolean;
  follow: boolean;
  width: number;
  pane: PaneForm;
}

function formOf(spec: PaneSpec): PaneForm {
  const s = filesStore.getState();
  return {
    target: spec.target,
    path: s.panePaths[spec.id] ?? spec.initialPath ?? null,
    showHidden: localStorage.getItem(hiddenKey(spec.target)) === '1',
    choose: spec.choosing === true,
  };
}

// A files tab's panes, left first; null for a tab the files feature does
// not hold.
export function filesTabForms(tabId: string): PaneForm[] | null {
  const panes = filesStore.getState().tabs[tabId];
  return panes ? panes.map(formOf) : null;
}

export function sidePanelForm(tabId: string): SidePanelForm | null {
  const side = filesStore.getState().side[tabId];
  if (!side) return null;
  return { open: side.open, follow: side.follow, width: Math.round(side.width), pane: formOf(side.spec) };
}

// A pane form's place, when it is one a pane can show.
function usable(target: unknown): target is SessionTarget | null {
  if (target === null) return true;
  const kind = (target as { kind?: unknown } | undefined)?.kind;
  return kind === 'host' || kind === 'quick';
}

function nameOf(target: SessionTarget | null): string {
  if (!target) return 'This computer';
  if (target.kind === 'quick') return quickTargetLabel(target);
  return coreDataStore.getState().tree.hosts.find((h) => h.id === target.hostId)?.name ?? 'host';
}

function specOf(form: PaneForm): Omit<PaneSpec, 'id'> {
  if (form.showHidden) localStorage.setItem(hiddenKey(form.target), '1');
  return {
    target: form.target,
    name: nameOf(form.target),
    initialPath: typeof form.path === 'string' ? form.path : null,
    ...(form.choose ? { choosing: true } : {}),
  };
}

// Opens a files tab of the forms' panes that can be shown, or of one pane
// that asks where when none can; answers the tab's id.
export function openFilesTabFrom(forms: PaneForm[]): string {
  const panes = forms.filter((f) => usable(f.target)).map(specOf);
  return openFilesTab(panes.length > 0 ? panes : [{ target: null, name: '', choosing: true }]);
}

// Gives a terminal tab the side panel a form describes, unless it has one.
export function openSidePanelFrom(tabId: string, form: SidePanelForm): void {
  if (filesStore.getState().side[tabId] || !form.pane.target || !usable(form.pane.target)) return;
  const spec = { ...specOf(form.pane), id: crypto.randomUUID() };
  const width = Number.isFinite(form.width) && form.width > 0 ? form.width : 420;
  filesStore.setState((s) => ({ side: { ...s.side, [tabId]: { open: form.open !== false, follow: form.follow !== false, spec, width } } }));
}

// Calls `listener` on every change of what file panes show.
export function watchFilePanes(listener: () => void): () => void {
  return filesStore.subscribe(listener);
}
