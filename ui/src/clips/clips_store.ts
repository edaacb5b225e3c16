// The clips of this window and what the user does with them: loading the
// list for the active terminal's host, capturing copies, sending a clip to
// one or many terminals, moving, removing and restoring entries, and the
// sudo password offers of the terminals.

import { clipsApi } from './api';
import { errorMessage } from '../base/api/errors';
import { confirmDialog } from '../base/ui/dialogs';
import { showNotice, toast } from '../base/ui/toasts';
import { coreDataStore, saveSettings } from '../base/core_data';
import { isBoolean, isNumber, readLocal, writeLocal } from '../base/local';
import { createStore } from '../base/store';
import { openSettings } from '../base/ui_store';
import { terminalHandles } from '../terminal';
import { activeTerminal, tabsStore } from '../terminal';
import {
  activeHostId,
  captureLength,
  clearedText,
  clipDisplayLabel,
  fillPlaceholders,
  groupClips,
  movedOrder,
  needsRunConfirmation,
  noTargetText,
  placeholderNames,
  resolveTargets,
  runConfirmation,
  sendOutcome,
  type Side,
  tooLongText,
  windowPanes,
} from './clip_rules';
import type { Clip, ClipInput, SendTarget, TargetEntry } from './types';

export const PANE_MIN = 240;
export const PANE_MAX = 640;
const PANE_DEFAULT = 300;
const PANE_KEY = 'qor.clipsPane';
const MAX_CHARS_DEFAULT = 16_384;

export interface PlaceholderRequest {
  names: string[];
  text: string;
  title: string;
  run: boolean;
  resolve(values: Record<string, string> | null): void;
}

export interface ClipsState {
  paneOpen: boolean;
  paneWidth: number;
  pickerOpen: boolean;
  hostId: string | null;
  list: Clip[];
  filter: string;
  target: SendTarget;
  addScope: 'global' | 'host';
  placeholder: PlaceholderRequest | null;
}

export function clampPaneWidth(width: number): number {
  return Math.round(Math.max(PANE_MIN, Math.min(PANE_MAX, width)));
}

function savedPane(): { open: boolean; width: number } {
  return readLocal(PANE_KEY, { open: false, width: PANE_DEFAULT }, (v) => {
    const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
    return { open: isBoolean(o.open) ?? false, width: clampPaneWidth(isNumber(o.width) ?? PANE_DEFAULT) };
  });
}

const pane = savedPane();

export const clipsStore = createStore<ClipsState>({
  paneOpen: pane.open,
  paneWidth: pane.width,
  pickerOpen: false,
  hostId: null,
  list: [],
  filter: '',
  target: { kind: 'active' },
  addScope: 'global',
  placeholder: null,
});

export const sudoAssistStore = createStore<{ offered: Record<string, true>; sending: Record<string, true> }>({
  offered: {},
  sending: {},
});

// Values given for placeholders, offered again as defaults for the life of the page.
export const rememberedValues = new Map<string, string>();

function savePane(): void {
  const s = clipsStore.getState();
  writeLocal(PANE_KEY, { open: s.paneOpen, width: s.paneWidth });
}

export function setPaneWidth(width: number): void {
  clipsStore.setState({ paneWidth: clampPaneWidth(width) });
  savePane();
}

export function focusActiveTerminal(): void {
  const pane = activeTerminal();
  if (pane) terminalHandles.get(pane)?.focus();
}

// Opening the pane puts the keys in its filter; a pane that shows from the
// saved layout at start leaves the focus where it is.
let focusFilter = false;

export function takeFilterFocus(): boolean {
  const take = focusFilter;
  focusFilter = false;
  return take;
}

export function setPaneOpen(open: boolean): void {
  if (clipsStore.getState().paneOpen === open) return;
  focusFilter = open;
  clipsStore.setState({ paneOpen: open });
  savePane();
  if (!open) focusActiveTerminal();
}

export function togglePane(): void {
  setPaneOpen(!clipsStore.getState().paneOpen);
}

export function openPicker(): void {
  clipsStore.setState({ pickerOpen: true });
}

export function closePicker(): void {
  clipsStore.setState({ pickerOpen: false });
}

// Loading. Only the latest request's reply is kept; a failure keeps the old list.
let loadSeq = 0;

export async function reloadClips(): Promise<void> {
  const seq = ++loadSeq;
  const hostId = clipsStore.getState().hostId;
  try {
    const list = await clipsApi.listClips(hostId);
    if (seq === loadSeq) clipsStore.setState({ list });
  } catch {
    // The list on screen stays as it was.
  }
}

export function clipsChanged(hostId: string | null): void {
  if (hostId === null || hostId === clipsStore.getState().hostId) void reloadClips();
}

// Follows the active terminal: its host picks the list, and chosen panes
// that close leave the "Send to" choice.
export function followActiveHost(): () => void {
  const follow = () => {
    const state = tabsStore.getState();
    const hostId = activeHostId(state);
    const s = clipsStore.getState();
    if (s.target.kind === 'tabs') {
      const panes = windowPanes(state);
      const ids = s.target.ids.filter((id) => panes.includes(id));
      if (ids.length !== s.target.ids.length) clipsStore.setState({ target: { kind: 'tabs', ids } });
    }
    if (hostId !== s.hostId) {
      clipsStore.setState({ hostId, ...(hostId === null ? { addScope: 'global' as const } : {}) });
      void reloadClips();
    }
  };
  clipsStore.setState({ hostId: activeHostId(tabsStore.getState()) });
  void reloadClips();
  return tabsStore.subscribe(follow);
}

// Capturing a copy made in a terminal.
function settingsRecord(): Record<string, unknown> | null {
  return coreDataStore.getState().settings;
}

export function captureCopiedText(sessionId: string, text: string): void {
  const settings = settingsRecord();
  if (!settings || settings.clipsPaused === true || settings.clipsCaptureTerminal === false || text.trim() === '') return;
  const max = isNumber(settings.clipsMaxChars) ?? MAX_CHARS_DEFAULT;
  const length = captureLength(text);
  if (length > max) {
    showNotice(
      {
        id: 'clipTooLong',
        what: 'clip limit',
        once: 'clipTooLong',
        message: tooLongText(length, max),
        actions: [{ label: 'Clips settings', run: () => openSettings('clips') }],
      },
      {
        muted: () => coreDataStore.getState().settings?.mutedNotices ?? [],
        mute: (id) => void saveSettings({ mutedNotices: [...(coreDataStore.getState().settings?.mutedNotices ?? []), id] }).catch(() => undefined),
      },
    );
    return;
  }
  const hostId = tabsStore.getState().sessions[sessionId]?.hostId ?? null;
  void clipsApi.captureClip(text, hostId, 'terminal').catch(() => undefined);
}

export function setCapturePaused(paused: boolean): void {
  void saveSettings({ clipsPaused: paused }).catch(() => undefined);
}

// Placeholders: one request at a time; a new one cancels the open one.
export function requestPlaceholders(request: Omit<PlaceholderRequest, 'resolve'>): Promise<Record<string, string> | null> {
  clipsStore.getState().placeholder?.resolve(null);
  return new Promise((resolve) => {
    clipsStore.setState({ placeholder: { ...request, resolve } });
  });
}

export function answerPlaceholders(values: Record<string, string> | null): void {
  const open = clipsStore.getState().placeholder;
  if (!open) return;
  clipsStore.setState({ placeholder: null });
  open.resolve(values);
}

export function currentTargets(target: SendTarget = clipsStore.getState().target): TargetEntry[] {
  return resolveTargets(target, tabsStore.getState(), coreDataStore.getState().tree);
}

export interface SendOptions {
  run?: boolean;
  activeOnly?: boolean;
}

// Types a clip into its targets. Placeholders are asked for first; a run on
// several hosts needs a yes; terminals that are not connected are skipped
// and reported with those the engine skipped.
export async function sendClip(clip: Clip, options: SendOptions = {}): Promise<void> {
  const run = options.run ?? clip.runOnSend;
  const target: SendTarget = options.activeOnly ? { kind: 'active' } : clipsStore.getState().target;
  const label = clipDisplayLabel(clip);
  let entries = currentTargets(target);
  if (entries.length === 0) {
    toast.info(noTargetText(target.kind));
    return;
  }
  let text = clip.text;
  const names = placeholderNames(text);
  if (names.length > 0) {
    const values = await requestPlaceholders({ names, text, title: label, run });
    if (!values) return;
    for (const [name, value] of Object.entries(values)) rememberedValues.set(name, value);
    text = fillPlaceholders(text, values);
    // The terminals may have changed while the dialog was open.
    entries = currentTargets(target);
    if (entries.length === 0) {
      toast.info(noTargetText(target.kind));
      return;
    }
  }
  if (needsRunConfirmation(run, entries)) {
    const ask = runConfirmation(label, text, entries);
    if (!(await confirmDialog(ask))) return;
  }
  const skipped = entries.filter((e) => !e.connected).map((e) => ({ sessionId: e.sessionId, reason: 'not connected' }));
  const connected = entries.filter((e) => e.connected).map((e) => e.sessionId);
  let sent: string[] = [];
  if (connected.length > 0) {
    try {
      const report = await clipsApi.sendText(connected, text, run);
      sent = report.sent;
      skipped.push(...report.skipped);
    } catch (error) {
      toast.error(`Could not send: ${errorMessage(error)}`);
      return;
    }
  }
  const outcome = sendOutcome(entries, sent, skipped);
  if (outcome?.kind === 'error') toast.error(outcome.message);
  else if (outcome) toast.success(outcome.message);
  if (sent.length > 0) focusActiveTerminal();
}

// Moves a clip into a section and group, beside an anchor entry or at one
// end: stores the new section or pin state first, then the group's order.
export async function moveClip(id: string, hostId: string | null, pinned: boolean, anchor: string | null, side: Side): Promise<void> {
  const clip = clipsStore.getState().list.find((c) => c.id === id);
  if (!clip) return;
  try {
    if ((clip.hostId ?? null) !== hostId || clip.pinned !== pinned) {
      await clipsApi.saveClip(clip.id, { ...inputOf(clip), hostId, pinned });
    }
    const group = groupClips(clipsStore.getState().list, hostId, pinned).map((c) => c.id);
    await clipsApi.reorderClips(movedOrder(group, id, anchor, side));
  } catch (error) {
    toast.error(`Could not move the entry: ${errorMessage(error)}`);
  }
  await reloadClips();
}

// Alt+Up / Alt+Down: one place up or down within the entry's group.
export async function nudgeClip(clip: Clip, step: -1 | 1): Promise<boolean> {
  const hostId = clip.hostId ?? null;
  const group = groupClips(clipsStore.getState().list, hostId, clip.pinned);
  const at = group.findIndex((c) => c.id === clip.id);
  const neighbour = group[at + step];
  if (at < 0 || !neighbour) return false;
  await moveClip(clip.id, hostId, clip.pinned, neighbour.id, step < 0 ? 'before' : 'after');
  return true;
}

export function inputOf(clip: Clip): ClipInput {
  return { hostId: clip.hostId ?? null, text: clip.text, label: clip.label, pinned: clip.pinned, runOnSend: clip.runOnSend };
}

export async function saveClip(id: string | null, input: ClipInput): Promise<boolean> {
  try {
    await clipsApi.saveClip(id, input);
    await reloadClips();
    return true;
  } catch (error) {
    toast.error(`Could not save the entry: ${errorMessage(error)}`);
    return false;
  }
}

export function updateClip(clip: Clip, change: Partial<ClipInput>): Promise<boolean> {
  return saveClip(clip.id, { ...inputOf(clip), ...change });
}

export async function removeClip(clip: Clip): Promise<void> {
  let removed: Clip;
  try {
    removed = await clipsApi.deleteClip(clip.id);
  } catch (error) {
    toast.error(`Could not remove the entry: ${errorMessage(error)}`);
    return;
  }
  await reloadClips();
  toast.undo(`Removed “${clipDisplayLabel(removed)}”.`, () => {
    clipsApi.restoreClip(removed).then(
      () => reloadClips(),
      (error: unknown) => toast.error(`Could not restore the entry: ${errorMessage(error)}`),
    );
  });
}

// Clears a section's recent entries; the notice can bring them all back.
export async function clearRecent(hostId: string | null, section: string): Promise<void> {
  const recent = clipsStore.getState().list.filter((c) => (c.hostId ?? null) === hostId && !c.pinned);
  if (recent.length === 0) return;
  try {
    await clipsApi.clearRecentClips(hostId);
  } catch (error) {
    toast.error(`Could not clear the recent entries: ${errorMessage(error)}`);
    return;
  }
  await reloadClips();
  toast.undo(clearedText(recent.length, section), () => {
    Promise.all(recent.map((c) => clipsApi.restoreClip(c))).then(
      () => reloadClips(),
      (error: unknown) => {
        toast.error(`Could not restore the entries: ${errorMessage(error)}`);
        void reloadClips();
      },
    );
  });
}

// Sudo password offers.
export function setSudoOffer(sessionId: string, offered: boolean): void {
  const current = sudoAssistStore.getState().offered;
  if (!!current[sessionId] === offered) return;
  const next = { ...current };
  if (offered) next[sessionId] = true;
  else delete next[sessionId];
  sudoAssistStore.setState({ offered: next });
}

export function forgetSessionSending(sessionId: string): void {
  const current = sudoAssistStore.getState().sending;
  if (!current[sessionId]) return;
  const next = { ...current };
  delete next[sessionId];
  sudoAssistStore.setState({ sending: next });
}

export async function sendSudoPassword(sessionId: string): Promise<void> {
  if (sudoAssistStore.getState().sending[sessionId]) return;
  sudoAssistStore.setState((s) => ({ sending: { ...s.sending, [sessionId]: true } }));
  try {
    await clipsApi.sendAccountPassword(sessionId);
  } catch (error) {
    toast.error(`Nothing was sent: ${errorMessage(error)}`);
  }
  setSudoOffer(sessionId, false);
  forgetSessionSending(sessionId);
  terminalHandles.get(sessionId)?.focus();
}

// The unlocked view went away: nothing of the vault stays on screen.
export function resetClipsOnLock(): void {
  answerPlaceholders(null);
  clipsStore.setState({ list: [], filter: '', pickerOpen: false });
  sudoAssistStore.setState({ offered: {}, sending: {} });
}
