// Window-wide interface state: the sidebar, and which of the shell's
// dialogs is open.

import { isBoolean, isNumber, readLocal, writeLocal } from './local';
import { createStore } from './store';

export const SIDEBAR_MIN = 200;
export const SIDEBAR_MAX = 520;
export const SIDEBAR_DEFAULT = 260;

export type WizardRequest = { mode: 'add'; groupId: string | null } | { mode: 'edit'; hostId: string };
export type GroupDialogRequest = { mode: 'add'; parentId: string | null } | { mode: 'edit'; groupId: string };

export interface ChoiceButton<V> {
  label: string;
  value: V;
  variant?: 'primary' | 'danger';
}

export interface ChoiceRequest {
  title: string;
  message: string;
  detail?: string;
  buttons: ChoiceButton<unknown>[];
  defaultIndex?: number;
  resolve(value: unknown): void;
}

// The sections of the sidebar the user shows or hides, and their names in
// the menu that does it.
export interface SidebarSections {
  hosts: boolean;
  dashboards: boolean;
  workspaces: boolean;
  updates: boolean;
}

export const SIDEBAR_SECTION_NAMES: Record<keyof SidebarSections, string> = {
  hosts: 'Hosts',
  dashboards: 'Dashboards',
  workspaces: 'Workspaces',
  updates: 'Host updates',
};

export interface UiState {
  sidebarCollapsed: boolean;
  sidebarWidth: number;
  sections: SidebarSections;
  wizard: WizardRequest | null;
  groupDialog: GroupDialogRequest | null;
  settings: string | null;
  choice: ChoiceRequest | null;
  searchFocusTick: number;
}

export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

function readSections(): SidebarSections {
  const stored = readLocal<Record<string, unknown>>('qor.sidebarSections', {}, (v) =>
    typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : undefined,
  );
  // A missing or unreadable member shows its section.
  return {
    hosts: isBoolean(stored.hosts) ?? true,
    dashboards: isBoolean(stored.dashboards) ?? true,
    workspaces: isBoolean(stored.workspaces) ?? true,
    updates: isBoolean(stored.updates) ?? true,
  };
}

export const uiStore = createStore<UiState>({
  sidebarCollapsed: false,
  sidebarWidth: clampSidebarWidth(readLocal('qor.sidebarWidth', SIDEBAR_DEFAULT, isNumber)),
  sections: readSections(),
  wizard: null,
  groupDialog: null,
  settings: null,
  choice: null,
  searchFocusTick: 0,
});

export function setSidebarWidth(width: number): void {
  const clamped = clampSidebarWidth(width);
  uiStore.setState({ sidebarWidth: clamped });
  writeLocal('qor.sidebarWidth', clamped);
}

export function setSidebarCollapsed(collapsed: boolean): void {
  uiStore.setState({ sidebarCollapsed: collapsed });
}

export function focusSearch(): void {
  uiStore.setState((s) => ({ sidebarCollapsed: false, searchFocusTick: s.searchFocusTick + 1 }));
}

export function openWizard(request: WizardRequest | null): void {
  uiStore.setState({ wizard: request });
}

export function openGroupDialog(request: GroupDialogRequest | null): void {
  uiStore.setState({ groupDialog: request });
}

export function openSettings(page: string | null): void {
  uiStore.setState({ settings: page });
}

export function toggleSection(name: keyof SidebarSections): void {
  const sections = { ...uiStore.getState().sections, [name]: !uiStore.getState().sections[name] };
  uiStore.setState({ sections });
  writeLocal('qor.sidebarSections', sections);
}
