// The fleet views' rules without the views: labels, summaries, what the
// dialog sends, the typed-number guard, file names and copied text.

import type {
  FleetCounts,
  FleetHostCheck,
  FleetHostResult,
  FleetHostStatus,
  FleetPreview,
  FleetRun,
  FleetRunInput,
  FleetRunMode,
  FleetRunStatus,
  FleetSudoMode,
  FleetTarget,
} from './types';

export type Tone = 'neutral' | 'good' | 'bad' | 'warning';

export const RUN_STATUS: Record<FleetRunStatus, { label: string; tone: Tone; spin?: boolean }> = {
  running: { label: 'Running', tone: 'neutral', spin: true },
  succeeded: { label: 'Succeeded', tone: 'good' },
  failed: { label: 'Failed', tone: 'bad' },
  stopped: { label: 'Stopped after a failure', tone: 'bad' },
  cancelled: { label: 'Cancelled', tone: 'warning' },
  interrupted: { label: 'Interrupted', tone: 'warning' },
};

export const HOST_STATUS: Record<FleetHostStatus, { label: string; tone: Tone; spin?: boolean }> = {
  waiting: { label: 'Waiting', tone: 'neutral' },
  running: { label: 'Running', tone: 'neutral', spin: true },
  checking: { label: 'Health check', tone: 'neutral', spin: true },
  succeeded: { label: 'Succeeded', tone: 'good' },
  failed: { label: 'Failed', tone: 'bad' },
  error: { label: 'Could not run', tone: 'bad' },
  timedOut: { label: 'Timed out', tone: 'bad' },
  healthCheckFailed: { label: 'Health check failed', tone: 'bad' },
  cancelled: { label: 'Cancelled', tone: 'warning' },
  skipped: { label: 'Not run', tone: 'warning' },
};

export const STOPPED_AFTER_FAILURE = 'Not run: the run stopped after a failure';

export function isFailure(status: FleetHostStatus): boolean {
  return status === 'failed' || status === 'error' || status === 'timedOut' || status === 'healthCheckFailed';
}

export function countsSummary(c: FleetCounts): string {
  const parts: string[] = [];
  if (c.running > 0 || c.waiting > 0) parts.push(`${c.total - c.running - c.waiting} of ${c.total} done`);
  parts.push(`${c.succeeded} succeeded`);
  if (c.failed > 0) parts.push(`${c.failed} failed`);
  if (c.cancelled > 0) parts.push(`${c.cancelled} cancelled`);
  if (c.skipped > 0) parts.push(`${c.skipped} not run`);
  return parts.join(', ');
}

export const TIME_LIMITS = [30, 60, 120, 300, 600, 1800, 3600, 7200];

export function timeLimitText(secs: number): string {
  if (secs % 3600 === 0) return `${secs / 3600} h`;
  if (secs % 60 === 0) return `${secs / 60} min`;
  return `${secs} s`;
}

export function durationText(ms: number): string {
  if (ms < 1000) return `${Math.max(0, Math.round(ms))} ms`;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// The message beside a status, unless it only repeats the exit code.
export function visibleMessage(r: FleetHostResult): string | null {
  if (r.message === null) return null;
  if (r.exitCode !== null && r.message === `Exit status ${r.exitCode}`) return null;
  return r.message;
}

export interface RunForm {
  name: string;
  text: string;
  sudo: FleetSudoMode;
  mode: FleetRunMode;
  concurrency: string;
  batchSize: string;
  stopOnFailure: boolean;
  healthCheck: string;
  timeoutSecs: number;
}

export const defaultForm = (name = '', text = ''): RunForm => ({
  name,
  text,
  sudo: 'none',
  mode: 'parallel',
  concurrency: '8',
  batchSize: '1',
  stopOnFailure: true,
  healthCheck: '',
  timeoutSecs: 300,
});

// A whole number in digits only, 1 to 64.
function atOnce(text: string): number | null {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 64 ? n : null;
}

// What "Check hosts" sends, or the form's first problem.
export function buildRunInput(
  form: RunForm,
  targets: { sessionIds: string[]; hosts: Array<{ hostId: string; accountId: string | null }> },
  picker: boolean,
  origin: string | null,
): { input: FleetRunInput } | { error: string } {
  if (form.text.trim() === '') return { error: 'Enter a command or script.' };
  if (targets.sessionIds.length + targets.hosts.length === 0) {
    return { error: picker ? 'Choose at least one host.' : 'None of these hosts has that account.' };
  }
  const rolling = form.mode === 'rolling';
  const concurrency = rolling ? 8 : atOnce(form.concurrency);
  if (concurrency === null) return { error: 'Hosts at once must be between 1 and 64.' };
  const batchSize = rolling ? atOnce(form.batchSize) : 1;
  if (batchSize === null) return { error: 'Hosts per batch must be between 1 and 64.' };
  const check = form.healthCheck.trim();
  const list: FleetTarget[] = [
    ...targets.sessionIds.map((sessionId) => ({ hostId: null, accountId: null, sessionId })),
    ...targets.hosts.map((h) => ({ hostId: h.hostId, accountId: h.accountId, sessionId: null })),
  ];
  return {
    input: {
      name: form.name,
      text: form.text,
      targets: list,
      options: {
        sudo: form.sudo,
        mode: form.mode,
        concurrency,
        batchSize,
        stopOnFailure: rolling && form.stopOnFailure,
        healthCheck: rolling && check !== '' ? check : null,
        timeoutSecs: form.timeoutSecs,
      },
      origin,
    },
  };
}

// More than ten runnable hosts need their number typed before the run.
export function typedGuardNeeded(runnable: number): boolean {
  return runnable > 10;
}

export function typedGuardPasses(runnable: number, typed: string): boolean {
  return !typedGuardNeeded(runnable) || typed.trim() === String(runnable);
}

export function runButtonLabel(runnable: number): string {
  return runnable === 1 ? 'Run on 1 host' : `Run on ${runnable} hosts`;
}

export function fileSafe(name: string): string {
  const safe = name.replace(/[^A-Za-z0-9_.-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
  return safe === '' ? 'output' : safe;
}

export function proposedFileName(run: FleetRun, hostName: string | null): string {
  const d = new Date(run.startedAt);
  const pad = (n: number) => String(n).padStart(2, '0');
  const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  return `${fileSafe(run.name)}-${hostName === null ? 'all-hosts' : fileSafe(hostName)}-${date}.txt`;
}

// Every host's block for "Copy all output".
export function copyAllText(results: FleetHostResult[], outputs: Map<number, string>): string {
  return results
    .map((r) => {
      let head = `===== ${r.hostName}`;
      if (r.accountLabel !== null) head += ` as ${r.username}`;
      head += `: ${HOST_STATUS[r.status].label}`;
      if (r.exitCode !== null) head += ` (exit ${r.exitCode})`;
      head += ' =====';
      const body = r.startedAt === null ? (r.message ?? '') : (outputs.get(r.index) ?? '');
      return `${head}\n${body}${body.endsWith('\n') ? '' : '\n'}`;
    })
    .join('\n');
}

export function canRerunFailed(run: FleetRun, results: FleetHostResult[]): boolean {
  return run.status !== 'running' && run.kind === 'command' && results.some((r) => r.hostId !== null && isFailure(r.status));
}

export function canRerunNotSucceeded(run: FleetRun, results: FleetHostResult[]): boolean {
  return (
    run.status !== 'running' &&
    run.kind === 'command' &&
    results.some(
      (r) => r.hostId !== null && (r.status === 'cancelled' || (r.status === 'skipped' && r.message === STOPPED_AFTER_FAILURE)),
    )
  );
}

export function optionsLine(run: FleetRun): string {
  const o = run.options;
  const how = o.mode === 'parallel' ? `Parallel, ${o.concurrency} at once` : `Rolling, ${o.batchSize} at a time${o.stopOnFailure ? ', stops at a failure' : ''}`;
  const sudo = o.sudo === 'none' ? 'no sudo' : o.sudo === 'storedPassword' ? 'sudo with the stored password' : 'passwordless sudo';
  return [how, sudo, `${timeLimitText(o.timeoutSecs)} per host`].join(' · ');
}

// One chosen host with the logins it offers (its own default first, id null).
export interface HostLogins {
  hostId: string;
  hostName: string;
  accounts: Array<{ id: string | null; label: string; username: string; admin: boolean }>;
}

// The logins the dialog runs as: one host's account (null for its default
// login), or for several hosts an account label (compared without case;
// null for each host's default login).
export type AccountChoice = { kind: 'account'; accountId: string | null } | { kind: 'label'; label: string | null };

// How one host's logins read in its account choice.
export function accountOptionText(a: HostLogins['accounts'][number]): string {
  const inner = [a.username.trim(), ...(a.admin ? ['admin'] : [])].filter((p) => p !== '').join(', ');
  const head = a.id === null ? 'Default account' : a.label;
  return inner === '' ? head : `${head} (${inner})`;
}

// Every account label found on any of the hosts, once each without regard
// to case (the first spelling kept), sorted.
export function accountLabels(hosts: HostLogins[]): string[] {
  const byKey = new Map<string, string>();
  for (const h of hosts) {
    for (const a of h.accounts) {
      if (a.id !== null && !byKey.has(a.label.toLowerCase())) byKey.set(a.label.toLowerCase(), a.label);
    }
  }
  return [...byKey.values()].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' }));
}

// The host targets of a choice, and the names of the hosts it skips for
// lacking the chosen account.
export function chosenTargets(
  hosts: HostLogins[],
  choice: AccountChoice,
): { targets: Array<{ hostId: string; accountId: string | null }>; missing: string[] } {
  if (choice.kind === 'account' || choice.label === null) {
    const accountId = choice.kind === 'account' && hosts.length === 1 ? choice.accountId : null;
    return { targets: hosts.map((h) => ({ hostId: h.hostId, accountId })), missing: [] };
  }
  const key = choice.label.toLowerCase();
  const targets: Array<{ hostId: string; accountId: string | null }> = [];
  const missing: string[] = [];
  for (const h of hosts) {
    const found = h.accounts.find((a) => a.id !== null && a.label.toLowerCase() === key);
    if (found) targets.push({ hostId: h.hostId, accountId: found.id });
    else missing.push(h.hostName);
  }
  return { targets, missing };
}

// The engine never hears of the hosts left out for lacking the chosen
// account, so the confirmation adds them as skipped with that reason.
export function withMissingHosts(preview: FleetPreview, hosts: HostLogins[], choice: AccountChoice): FleetPreview {
  if (choice.kind !== 'label' || choice.label === null) return preview;
  const key = choice.label.toLowerCase();
  const left = hosts.filter((h) => !h.accounts.some((a) => a.id !== null && a.label.toLowerCase() === key));
  if (left.length === 0) return preview;
  const problem = `This host has no "${choice.label}" account`;
  const checks: FleetHostCheck[] = left.map((h) => ({
    hostId: h.hostId, hostName: h.hostName, accountId: null, accountLabel: null, username: '—', admin: false, problem, note: null, windows: null,
  }));
  return { ...preview, targets: [...preview.targets, ...checks] };
}

export function missingAccountHint(missing: string[]): string | null {
  if (missing.length === 0) return null;
  if (missing.length === 1) return `Not on ${missing[0]}; it is skipped.`;
  return `Not on ${missing.length} of the hosts; they are skipped.`;
}

const ELEVATED = 'Commands there are elevated only when the account is a member of Administrators.';
const NO_SUDO_THERE = 'Sudo does not apply on Windows: commands there are elevated only when the account is a member of Administrators.';

function runnableTargets(preview: { targets: FleetHostCheck[] }): FleetHostCheck[] {
  return preview.targets.filter((t) => t.problem === null);
}

// The notes of the confirmation that say which shell runs the text where,
// and which hosts are skipped.
export function confirmNotes(preview: { targets: FleetHostCheck[] }, sudo: FleetSudoMode): string[] {
  const runnable = runnableTargets(preview);
  const windows = runnable.filter((t) => t.windows === true).length;
  const unknown = runnable.filter((t) => t.windows === null).length;
  const notes: string[] = [];
  const elevation = sudo === 'none' ? ELEVATED : NO_SUDO_THERE;
  if (windows > 0 && windows === runnable.length) {
    notes.push(`${runnable.length === 1 ? 'This host runs' : 'These hosts run'} Windows: the text runs in Windows PowerShell, not sh. ${elevation}`);
  } else if (windows > 0) {
    notes.push(
      `${windows} of these hosts run Windows: the text runs there in Windows PowerShell, and in sh on the others. Each host runs it in its own shell, so the text has to suit both. ${elevation}`,
    );
  }
  if (unknown > 0 && unknown < runnable.length) {
    notes.push(
      `${unknown === 1 ? 'For 1 host' : `For ${unknown} hosts`} Qorvane does not know yet whether ${unknown === 1 ? 'it runs' : 'they run'} Windows. The run finds out when it connects: Windows hosts get PowerShell, the others sh.`,
    );
  }
  const skipped = preview.targets.length - runnable.length;
  if (skipped > 0) notes.push(skipped === 1 ? '1 host cannot run this and is skipped.' : `${skipped} hosts cannot run this and are skipped.`);
  return notes;
}

// The heading of the text in the confirmation: which shell runs a script.
export function textHeading(preview: { targets: FleetHostCheck[] }, text: string): string {
  if (!text.trim().includes('\n')) return 'Command';
  const runnable = runnableTargets(preview);
  const windows = runnable.filter((t) => t.windows === true).length;
  const unknown = runnable.filter((t) => t.windows === null).length;
  if (runnable.length > 0 && windows === runnable.length) return 'Script (run by Windows PowerShell)';
  if (windows === 0 && unknown === 0) return 'Script (run by sh)';
  return 'Script (run by sh, or PowerShell on Windows)';
}
