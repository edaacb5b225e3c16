// Where features plug into the main view: the dialogs and services it
// mounts, buttons in the sidebar's head, beside its search and in the
// status bar, marks on the tree's rows, the terminal's panels, bars and
// menus, the settings pages and the palette's entries. Each feature fills
// these from its own register.ts, so the shell, the tree, the terminal, the
// settings dialog and the palette import no feature above them.

import type { ComponentType } from 'react';

import type { Group, Host, NodeRef } from './api/types';
import type { MenuItem } from './ui/menu';
import type { SidebarSections } from './ui_store';

export const mainViewExtras: ComponentType[] = [];
// A view in a row whose order is fixed whatever order the features load in.
export interface PlacedView {
  order: number;
  view: ComponentType;
}
export function placeView(list: PlacedView[], order: number, view: ComponentType): void {
  list.push({ order, view });
  list.sort((a, b) => a.order - b.order);
}
// Buttons of the sidebar's head after "New group": the file browser 10,
// folder sync 20.
export const sidebarHeadButtons: PlacedView[] = [];
export const sidebarSearchButtons: ComponentType[] = [];
// After the tab's description: metrics 10, the folder-sync switch 20,
// tunnels 30, transfers 40, clips 50.
export const statusBarItems: PlacedView[] = [];
// Sections of the sidebar below the host tree; one with a `key` shows
// only while the user has not hidden it.
export interface SidebarSectionEntry {
  key?: keyof SidebarSections;
  view: ComponentType;
}
export const sidebarSections: SidebarSectionEntry[] = [];
// Buttons of the collapsed sidebar's rail between "Search hosts" and
// Settings: the palette 10, Add host 20 (the shell's), the file browser 30,
// dashboards 40, folder sync 50, workspaces 60, host updates 70.
export const railButtons: PlacedView[] = [];
// Marks on the row of a host or group of the tree, after its name and chips.
export const treeNodeMarks: ComponentType<{ node: NodeRef; record: Host | Group }>[] = [];
// Marks on a host's row of the tree, after the marks of every node.
export const treeHostMarks: ComponentType<{ host: Host }>[] = [];
// An offer below a successful connection test of a new host in the host
// wizard: whether it applies to the credential the test logged in with
// (null: none, so a password was asked for) and whether it starts ticked,
// its checkbox, the "Save host" tooltip while it is ticked, and what runs
// once the host is saved with it ticked.
export interface HostTestOffer {
  initial(credentialId: string | null): boolean | null;
  view: ComponentType<{ checked: boolean; onChange(checked: boolean): void }>;
  saveTitle: string;
  afterSave(host: { id: string; name: string }): void;
}
export const hostTestOffer: { current: HostTestOffer | null } = { current: null };
// Moves a tab of this window, its sessions with it, to a window of its own:
// set by the feature that opens windows, for features below it that open a
// tab straight into a new window.
export const moveTabToWindow: { current: ((tabId: string) => void) | null } = { current: null };
// Sections that edit more of a saved host or group: a step of the host
// wizard while it edits a host, and a titled part of the group dialog
// while it edits a group.
export interface NodeEditorSection {
  hostStep: string;
  groupTitle: string;
  view: ComponentType<{ node: NodeRef }>;
}
export const nodeEditorSections: NodeEditorSection[] = [];
const services: Array<() => () => void> = [];

export function registerMainViewService(start: () => () => void): void {
  services.push(start);
}

export function startMainViewServices(): () => void {
  const stops = services.map((start) => start());
  return () => {
    for (const stop of stops) stop();
  };
}

// What a window other than the main one lets go of when it is asked to
// close: each feature adds a step, and the window goes once every step has
// settled, whether it succeeded or not.
const windowCloseSteps: Array<() => unknown> = [];

export function addWindowCloseStep(step: () => unknown): void {
  windowCloseSteps.push(step);
}

export async function runWindowCloseSteps(): Promise<void> {
  await Promise.allSettled(windowCloseSteps.map(async (step) => step()));
}

// One page of the settings dialog. Pages stand in `order`; pages of one
// `section` show as its tabs, and the section's button takes the tooltip
// of its first page.
export interface SettingsPage {
  id: string;
  label: string;
  tab: string;
  section: string;
  tooltip?: string;
  order: number;
  view: ComponentType;
}

const settingsPages: SettingsPage[] = [];

export function addSettingsPage(page: SettingsPage): void {
  settingsPages.push(page);
  settingsPages.sort((a, b) => a.order - b.order);
}

// The pages in navigation order.
export function listSettingsPages(): readonly SettingsPage[] {
  return settingsPages;
}

// One entry of the command palette.
export interface PaletteItem {
  id: string;
  title: string;
  group: string;
  kind?: 'action' | 'host' | 'tab' | 'view' | 'setting';
  hint?: string;
  keywords?: string;
  shortcut?: string;
  boost?: number;
  run(): void;
}

// Where the focus was when the palette opened: the file pane holding it
// (the nearest element with a pane id), for entries that act on a pane.
export interface PaletteContext {
  filePaneId: string | null;
}

type PaletteProvider = (context: PaletteContext) => PaletteItem[];

// Named sources of palette entries, asked each time the palette opens, in
// the order they were added.
const paletteProviders: Array<[string, PaletteProvider]> = [];

export function addPaletteProvider(name: string, provide: PaletteProvider): void {
  paletteProviders.push([name, provide]);
}

export function listPaletteProviders(): ReadonlyArray<readonly [string, PaletteProvider]> {
  return paletteProviders;
}

// An action a feature offers on a host or group of the tree: in the node's
// context menu and, for every node, in the palette. Actions stand in
// `order` among themselves, after the node's connect entries.
export interface NodeAction {
  // The palette entry's id is "{kind}.{id}:{node id}".
  id: string;
  order: number;
  // The group menu's place, where it differs from the host menu's.
  groupOrder?: number;
  // Offered on hosts only, not on groups.
  hostsOnly?: boolean;
  // Offered on groups only, not on hosts.
  groupsOnly?: boolean;
  menuLabel: string;
  // The group menu's wording, where it differs from the host menu's.
  groupMenuLabel?: string;
  // On a host that is one of two or more selected hosts, the entry acts on
  // all of them: its wording for their number, and the work.
  selection?: { menuLabel(count: number): string; run(hostIds: string[]): void };
  // Offered only on the nodes whose record passes, where the entry depends
  // on the node's state (menus and palette alike).
  offeredFor?(record: { [key: string]: unknown }): boolean;
  // A hint beside the menu entry, for the node's own record.
  menuHint?(kind: 'host' | 'group', record: { [key: string]: unknown }): string | undefined;
  paletteTitle(kind: 'host' | 'group', name: string): string;
  run(node: { kind: 'host' | 'group'; id: string }, name: string): void;
}

const nodeActions: NodeAction[] = [];

export function addNodeAction(action: NodeAction): void {
  nodeActions.push(action);
  nodeActions.sort((a, b) => a.order - b.order);
}

// Tabs that are not terminals (file browsers): the view a tab of the kind
// shows, and what closing it releases.
export interface TabKind {
  view: ComponentType<{ tabId: string; visible: boolean }>;
  // What the palette's list of open tabs calls a tab of the kind ("Files").
  noun: string;
  close?(tabId: string): void;
  // A copy of the tab, placed right after it.
  duplicate?(tabId: string): void;
  // The status bar's description of the tab while it is active (its whole
  // status item); a kind without one shows nothing there.
  status?: ComponentType<{ tabId: string }>;
}

const tabKinds = new Map<string, TabKind>();

export function addTabKind(name: string, kind: TabKind): void {
  tabKinds.set(name, kind);
}

export function tabKind(name: string): TabKind | undefined {
  return tabKinds.get(name);
}

// Panels beside a terminal tab's panes (the SFTP side panel), one per
// terminal tab; each shows nothing until opened for that tab.
export const terminalSidePanels: ComponentType<{ tabId: string; visible: boolean }>[] = [];
// Their buttons beside the tabs, for the active terminal tab.
export const terminalTabButtons: ComponentType<{ tabId: string }>[] = [];
// Panels at the right of the sessions area, after the tabs' side panels
// (the clips pane); each shows nothing while closed.
export const sessionsAreaPanels: ComponentType[] = [];
// Bars across the top of every terminal pane (the sudo password offer).
export const terminalPaneBars: ComponentType<{ session: string }>[] = [];
// What is told of text the user copies out of a terminal pane.
export const terminalCopyListeners: Array<(session: string, text: string) => void> = [];

// The terminal tab a menu is for, as its menu entries see it: the tab, and
// the session of its focused pane (the tab's own while it is not split).
export interface TerminalTabTarget {
  tabId: string;
  session: string;
  // That session's saved host; null for a quick connection.
  hostId: string | null;
  split: boolean;
}

// Entries a feature adds to a terminal tab's menu. They stand in `order`
// among the terminal's own: Duplicate, the splits and Reconnect at 10, the
// highlighting switch at 30; the closing entries end the menu. Others stand
// at 20 ("Connect as…"), 40 (the SFTP side panel), 58 (the host's
// metrics), 60 (port forwards), 61 (the host's activity), 62 (the session
// log) and 70 (the clips pane).
export interface TerminalTabMenuEntry {
  order: number;
  items(tab: TerminalTabTarget): MenuItem[];
}

const terminalTabMenuEntries: TerminalTabMenuEntry[] = [];

export function addTerminalTabMenuEntry(entry: TerminalTabMenuEntry): void {
  terminalTabMenuEntries.push(entry);
  terminalTabMenuEntries.sort((a, b) => a.order - b.order);
}

export function listTerminalTabMenuEntries(): readonly TerminalTabMenuEntry[] {
  return terminalTabMenuEntries;
}

// Entries a feature adds to the "New tab" menu, in `order` after the
// terminal's own "Connect to a host…".
export interface NewTabMenuEntry {
  order: number;
  items(): MenuItem[];
}

const newTabMenuEntries: NewTabMenuEntry[] = [];

export function addNewTabMenuEntry(entry: NewTabMenuEntry): void {
  newTabMenuEntries.push(entry);
  newTabMenuEntries.sort((a, b) => a.order - b.order);
}

export function listNewTabMenuEntries(): readonly NewTabMenuEntry[] {
  return newTabMenuEntries;
}

export function listNodeActions(): readonly NodeAction[] {
  return nodeActions;
}
