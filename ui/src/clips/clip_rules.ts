// The rules behind the clips views, kept free of the views and the engine
// so they can be checked on their own: labels, placeholders, filtering,
// sections, which terminals a send reaches, and the texts that report it.

import type { Tree } from '../base/api/types';
import { leaves } from '../terminal';
import { activeTerminal, type TabsState } from '../terminal';
import type { SessionInfo } from '../terminal';
import { buildTreeIndex, isDescendantOrSelf } from '../tree';
import type { Clip, SendTarget, TargetEntry } from './types';

const LABEL_KEEP = 47;
const LABEL_MAX = 48;

export function clipDisplayLabel(clip: Pick<Clip, 'label' | 'text'>): string {
  if (clip.label) return clip.label;
  const first = [...(clip.text.split(/\r\n|\r|\n/)[0] ?? '').trim()];
  return first.length > LABEL_MAX ? `${first.slice(0, LABEL_KEEP).join('')}…` : first.join('');
}

export function lineCount(text: string): number {
  return text.split(/\r\n|\r|\n/).length;
}

// "{{name}}", with optional spaces inside the braces.
const PLACEHOLDER = /\{\{\s*([\p{L}\p{N}_.-]+)\s*\}\}/gu;

// The distinct placeholder names of a text, in order of first use.
export function placeholderNames(text: string): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(PLACEHOLDER)) if (!names.includes(m[1]!)) names.push(m[1]!);
  return names;
}

// Replaces every placeholder whose name has a value; others stay as written.
export function fillPlaceholders(text: string, values: Record<string, string>): string {
  return text.replace(PLACEHOLDER, (form: string, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name]! : form,
  );
}

export function placeholderIntro(label: string, count: number): string {
  const what = count === 1 ? 'a placeholder' : `${count} placeholders`;
  return `“${label}” has ${what}. Type the ${count === 1 ? 'value' : 'values'} to send.`;
}

export function filterWords(filter: string): string[] {
  return filter.toLowerCase().split(/\s+/).filter(Boolean);
}

export function clipMatches(clip: Clip, words: string[]): boolean {
  if (words.length === 0) return true;
  const hay = `${clip.label ?? ''}\n${clip.text}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function byDisplayOrder(a: Clip, b: Clip): number {
  return b.sortOrder - a.sortOrder;
}

// The entries of one group (a section's pinned or recent entries) in the
// order they show.
export function groupClips(list: Clip[], hostId: string | null, pinned: boolean): Clip[] {
  return list.filter((c) => (c.hostId ?? null) === hostId && c.pinned === pinned).sort(byDisplayOrder);
}

export type Side = 'before' | 'after';

// The ids of the target group, top first, with the moved clip placed
// beside its anchor, or first or last without one.
export function movedOrder(groupIds: string[], moved: string, anchor: string | null, side: Side): string[] {
  const ids = groupIds.filter((id) => id !== moved);
  const at = anchor === null ? -1 : ids.indexOf(anchor);
  if (at < 0) return side === 'before' ? [moved, ...ids] : [...ids, moved];
  ids.splice(side === 'before' ? at : at + 1, 0, moved);
  return ids;
}

// Characters that count toward the capture limit: code points, without the
// line breaks a copy carries at its end.
export function captureLength(text: string): number {
  return [...text.replace(/[\r\n]+$/, '')].length;
}

export function tooLongText(length: number, max: number): string {
  return `Copied. It was not added to Clips: ${length.toLocaleString()} characters is over the ${max.toLocaleString()}-character limit for clips.`;
}

export function hostKeyOf(sessionId: string, info: SessionInfo | undefined): string {
  if (!info) return `session:${sessionId}`;
  if (info.hostId) return `host:${info.hostId}`;
  const t = info.target;
  if (t.kind === 'quick') return `quick:${t.username}@${t.address}:${t.port}`;
  return `host:${t.hostId}`;
}

// Every terminal pane of this window, in tab order.
export function windowPanes(state: TabsState): string[] {
  return state.tabs.flatMap((t) => (t.layout ? leaves(t.layout) : [t.sessionId]));
}

export function targetEntry(state: TabsState, sessionId: string): TargetEntry {
  const info = state.sessions[sessionId];
  const tab = state.tabs.find((t) => t.sessionId === sessionId || (t.layout && leaves(t.layout).includes(sessionId)));
  return {
    sessionId,
    title: info?.title || tab?.title || 'terminal',
    hostId: info?.hostId ?? null,
    hostKey: hostKeyOf(sessionId, info),
    connected: info?.state.state === 'connected',
  };
}

// The saved host of the active terminal, if it is one.
export function activeHostId(state: TabsState): string | null {
  const pane = activeTerminal(state);
  return pane ? (state.sessions[pane]?.hostId ?? null) : null;
}

export function resolveTargets(target: SendTarget, state: TabsState, tree: Tree): TargetEntry[] {
  const panes = windowPanes(state);
  let chosen: string[];
  switch (target.kind) {
    case 'active': {
      const pane = activeTerminal(state);
      chosen = pane ? [pane] : [];
      break;
    }
    case 'host': {
      const hostId = activeHostId(state);
      chosen = hostId ? panes.filter((id) => state.sessions[id]?.hostId === hostId) : [];
      break;
    }
    case 'tabs':
      chosen = panes.filter((id) => target.ids.includes(id));
      break;
    case 'group': {
      const index = buildTreeIndex(tree);
      chosen = panes.filter((id) => {
        const hostId = state.sessions[id]?.hostId;
        const host = hostId ? index.hosts.get(hostId) : undefined;
        return !!host?.groupId && index.groups.has(host.groupId) && isDescendantOrSelf(index, host.groupId, target.groupId);
      });
      break;
    }
  }
  return chosen.map((id) => targetEntry(state, id));
}

export function hostCount(entries: TargetEntry[]): number {
  return new Set(entries.map((e) => e.hostKey)).size;
}

export function reachText(entries: TargetEntry[]): string {
  const n = entries.length;
  if (n === 0) return 'no terminal';
  const m = hostCount(entries);
  return `${n} ${n === 1 ? 'terminal' : 'terminals'}${m > 1 ? ` on ${m} hosts` : ''}`;
}

export function noTargetText(kind: SendTarget['kind']): string {
  const what: Record<SendTarget['kind'], string> = {
    active: 'the active tab',
    host: 'every tab of this host',
    tabs: 'the chosen tabs',
    group: 'the host group',
  };
  return kind === 'active' ? 'Open a terminal tab to send to.' : `No open terminal matches ${what[kind]}.`;
}

export function needsRunConfirmation(run: boolean, entries: TargetEntry[]): boolean {
  return run && hostCount(entries) > 1;
}

export interface RunConfirmation {
  title: string;
  message: string;
  detail: string;
  confirm: string;
}

export function runConfirmation(label: string, text: string, entries: TargetEntry[]): RunConfirmation {
  const m = hostCount(entries);
  const lines = entries.map((e) => (e.connected ? e.title : `${e.title}  (not connected; skipped)`));
  return {
    title: 'Run on several hosts?',
    message: `“${label}” will run (followed by Enter) in ${entries.length} terminals on ${m} hosts:`,
    detail: `${lines.join('\n')}\n\n${text}`,
    confirm: `Run on ${m} hosts`,
  };
}

export interface SendOutcome {
  kind: 'error' | 'success';
  message: string;
}

// What a finished send tells the user: every skipped terminal with its
// reason, or how many got the text when several were asked. Nothing for a
// plain send to one terminal.
export function sendOutcome(entries: TargetEntry[], sent: string[], skipped: Array<{ sessionId: string; reason: string }>): SendOutcome | null {
  const n = entries.length;
  if (skipped.length > 0) {
    const titleOf = (id: string) => entries.find((e) => e.sessionId === id)?.title ?? 'terminal';
    const list = skipped.map((s) => `${titleOf(s.sessionId)}: ${s.reason}`).join('; ');
    const message = sent.length > 0 ? `Sent to ${sent.length} of ${n} terminals. Skipped ${list}.` : `Not sent. ${list}.`;
    return { kind: 'error', message };
  }
  if (n > 1) return { kind: 'success', message: `Sent to ${sent.length} terminals.` };
  return null;
}

export function clearedText(count: number, section: string): string {
  return `Cleared ${count} recent ${count === 1 ? 'entry' : 'entries'} in ${section}.`;
}

// The sudo bar shows while sudo waits in that terminal, the assist is on
// (a missing setting counts as on) and the session is connected.
export function sudoBarVisible(offered: boolean, sudoAssist: unknown, info: SessionInfo | undefined): boolean {
  return offered && sudoAssist !== false && info?.state.state === 'connected';
}
