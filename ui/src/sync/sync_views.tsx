// Folder sync's views: the tab with a card per pair, the pair editor, a
// held plan's review and the log; the sidebar section, the status-bar
// switch and the settings page.

import { useEffect, useRef, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { coreDataStore } from '../base/core_data';
import { env } from '../base/api/env';
import { platform } from '../base/api/platform';
import { formatBytes } from '../base/bytes';
import { Modal } from '../base/ui/modal';
import { toast } from '../base/ui/toasts';
import { openSettings } from '../base/ui_store';
import { useStore } from '../base/store';
import { useHostAccounts } from '../tree';
import { RemoteFolderPicker } from './remote_picker';
import {
  actionChips,
  applyingLines,
  blankPair,
  cardState,
  deletionsText,
  groupActions,
  holdBanner,
  editorFault,
  editorNumbers,
  limitsOffWarning,
  pairWithNumbers,
  startsOver,
  type EditorField,
  type EditorNumbers,
  modeText,
  plural,
  relativeTime,
  syncNowBlock,
  upperFirst,
} from './sync_rules';
import {
  approvePlan,
  changeEditing,
  deletePair,
  dismissPlan,
  editPair,
  heldPairIds,
  openSyncTab,
  saveEditing,
  refuseEditing,
  LOG_LIMIT,
  openLog,
  openReview,
  reloadLog,
  setPairEnabled,
  setPaused,
  syncNow,
  syncStore,
} from './sync_store';
import type { SyncAction, SyncActionKind, SyncLogEntry, SyncPair, SyncPreview } from './types';

function usePaused(): boolean {
  return useStore(coreDataStore, (s) => s.settings?.syncPaused === true);
}

function Place({ label, local, hostName, path }: { label: string; local: boolean; hostName: string; path: string }) {
  return (
    <div className="sync-place">
      <span className="field-label">{label}</span> <strong>{local ? 'This computer' : hostName}</strong> <code>{path}</code>
    </div>
  );
}

function PairCard({ pair, now }: { pair: SyncPair; now: number }) {
  const status = useStore(syncStore, (s) => s.statuses[pair.id]);
  const retrying = useStore(syncStore, (s) => s.retrying[pair.id] ?? null);
  const paused = usePaused();
  const hostName = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === pair.hostId)?.name ?? 'deleted host');
  const shown = cardState(status?.state, paused, retrying);
  const pending = status?.pending ?? null;
  const running = status?.state.state === 'scanning' || status?.state.state === 'applying';
  const blocked = syncNowBlock(pair, status?.state, paused);
  const toRemote = pair.direction === 'localToRemote';
  const lastRun = status ? relativeTime(status.lastRunAt, now) : 'never';
  const lastChanges = status && status.lastRunAt !== null ? `, ${plural(status.lastChanges, 'change', 'changes')}` : '';
  return (
    <article className="sync-card" aria-label={`Sync pair ${pair.name}`}>
      <header>
        <strong>{pair.name}</strong>
        {pending && (
          <button type="button" className="button small ghost sync-hold" onClick={() => openReview(pair.id)}>
            {`${plural(pending.actions.length, 'change', 'changes')} waiting`}
          </button>
        )}
      </header>
      <div className="sync-status-line">
        <span className={`sync-dot ${shown.tone}`} aria-hidden="true" />
        <span className="sync-state">{shown.label}</span>
        {shown.progress && <progress max={Math.max(1, shown.progress.total)} value={shown.progress.done} />}
      </div>
      {shown.detail && <div className="sync-state-detail">{shown.detail}</div>}
      <Place label="From (source)" local={toRemote} hostName={hostName} path={toRemote ? pair.localPath : pair.remotePath} />
      <Place label="To (destination)" local={!toRemote} hostName={hostName} path={toRemote ? pair.remotePath : pair.localPath} />
      {pair.enabled && !pair.initialized && !pending && !running && (
        <div className="sync-first-run">The first run has not been applied yet. It will be shown to you as a preview first.</div>
      )}
      <dl className="sync-details">
        <dt>Mode</dt>
        <dd>{modeText(pair.mode)}</dd>
        <dt>Deletions</dt>
        <dd>{deletionsText(pair)}</dd>
        <dt>Detects changes by</dt>
        <dd>{status?.detection || '…'}</dd>
        <dt>Last run</dt>
        <dd>{`${lastRun}${lastChanges}`}</dd>
      </dl>
      <div className="toolbar">
        {pending && (
          <button type="button" className="button primary" onClick={() => openReview(pair.id)}>
            Review
          </button>
        )}
        <button
          type="button"
          className="button"
          // Paused, the button stays live so a press can explain and offer to resume.
          disabled={!pair.enabled || running}
          title={blocked ?? undefined}
          onClick={() => void syncNow(pair)}
        >
          Sync now
        </button>
        <button type="button" className="button" onClick={() => editPair(pair)}>
          Edit
        </button>
        <button type="button" className="button" onClick={() => void openLog(pair.id)}>
          Log
        </button>
        <button type="button" className="button" onClick={() => void setPairEnabled(pair, !pair.enabled)}>
          {pair.enabled ? 'Disable' : 'Enable'}
        </button>
        <button type="button" className="button" onClick={() => void deletePair(pair)}>
          Delete
        </button>
      </div>
    </article>
  );
}

function Route({ pair }: { pair: SyncPair }) {
  const hostName = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === pair.hostId)?.name ?? 'deleted host');
  const toRemote = pair.direction === 'localToRemote';
  return (
    <div className="sync-route">
      <Place label="From (source)" local={toRemote} hostName={hostName} path={toRemote ? pair.localPath : pair.remotePath} />
      <Place label="To (destination)" local={!toRemote} hostName={hostName} path={toRemote ? pair.remotePath : pair.localPath} />
    </div>
  );
}

function PausedNote() {
  return (
    <div className="sync-paused" role="status">
      <strong>All syncing is paused.</strong> <span>Nothing is scanned, copied or deleted until you resume.</span>{' '}
      <button type="button" className="button" onClick={() => void setPaused(false)}>
        Resume syncing
      </button>
    </div>
  );
}

function ChangeList({ actions }: { actions: SyncAction[] }) {
  const [kind, setKind] = useState<SyncActionKind | null>(null);
  const [text, setText] = useState('');
  const groups = groupActions(actions, kind, text);
  const shown = groups.reduce((n, g) => n + g.rows.length + g.more, 0);
  const filtered = kind !== null || text.trim() !== '';
  return (
    <section className="sync-changes" aria-label="Changes">
      <div className="toolbar sync-chips">
        {actionChips(actions).map((chip) => (
          <button key={chip.kind ?? 'all'} type="button" className="button small" aria-pressed={kind === chip.kind} onClick={() => setKind(chip.kind)}>
            {chip.label}
          </button>
        ))}
        <input type="search" aria-label="Filter by path" placeholder="Filter by path" value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      {filtered && <div className="muted sync-filtered">{`Showing ${shown} of ${actions.length}. Applying applies all ${actions.length}.`}</div>}
      {groups.length === 0 && <div className="muted">No changes match the filter.</div>}
      {groups.map((g) => (
        <section key={g.kind} className={`sync-group ${g.kind}`} aria-label={g.title}>
          <h4>{g.title}</h4>
          <ul className="sync-actions">
            {g.rows.map((a) => (
              <li key={a.path} className={`sync-action ${a.kind}`}>
                <span className="sync-path">{a.path}</span>
                {a.kind !== 'mkdir' && a.kind !== 'rmdir' && <span className="muted sync-size">{formatBytes(a.size)}</span>}
              </li>
            ))}
          </ul>
          {g.more > 0 && <div className="muted">{`and ${g.more} more (use the filter to find them).`}</div>}
        </section>
      ))}
    </section>
  );
}

// A held plan's review. It keeps the plan it opened with, so a list the user
// is reading never changes under them; a newer or vanished plan is noted.
function ReviewDialog({ pair, opened }: { pair: SyncPair; opened: SyncPreview }) {
  const current = useStore(syncStore, (s) => s.statuses[pair.id]?.pending ?? null);
  const busy = useStore(syncStore, (s) => s.busy);
  const paused = usePaused();
  const [plan, setPlan] = useState(opened);
  const [error, setError] = useState<string | null>(null);
  const stale = current === null || current.id !== plan.id;
  const banner = holdBanner(plan.hold, plan.actions.length);
  const n = plan.actions.length;
  const firstRun = plan.hold.reason === 'firstRun';
  const dangerous = pair.deletions === 'delete' && plan.actions.some((a) => a.kind === 'delete');
  const limitHold = plan.hold.reason === 'deleteLimit';
  const applyLabel = firstRun ? `Start syncing: apply ${plural(n, 'change', 'changes')}` : `Apply ${plural(n, 'change', 'changes')}`;
  const answer = async (work: () => Promise<string | null>) => setError(await work());
  return (
    <Modal
      title={`Review changes: ${pair.name}`}
      size="wide"
      className="sync-review"
      onClose={() => openReview(null)}
      footer={
        <>
          {firstRun ? (
            <span className="muted">A first run cannot be dismissed. To stop it, edit or delete the pair.</span>
          ) : (
            <button type="button" className="button" disabled={busy || stale} onClick={() => void answer(() => dismissPlan(pair, plan))}>
              Dismiss changes
            </button>
          )}
          <button type="button" className="button" data-autofocus={limitHold ? true : undefined} onClick={() => openReview(null)}>
            Decide later
          </button>
          <button
            type="button"
            className={dangerous ? 'button danger' : limitHold ? 'button' : 'button primary'}
            disabled={busy || stale}
            onClick={() => void answer(() => approvePlan(pair, plan))}
          >
            {applyLabel}
          </button>
        </>
      }
    >
      {current && current.id !== plan.id && (
        <div className="sync-stale" role="status">
          The folders changed again and a new list replaced this one.{' '}
          <button type="button" className="button small" onClick={() => setPlan(current)}>
            Show the new list
          </button>
        </div>
      )}
      {current === null && !busy && (
        <div className="sync-stale" role="status">
          These changes are no longer waiting (they were applied, dismissed, or the pair restarted).
        </div>
      )}
      {paused && <PausedNote />}
      <div className={`sync-hold-banner ${plan.hold.reason}`}>
        <strong>{banner.title}</strong>
        <p>{banner.text}</p>
      </div>
      <Route pair={pair} />
      <section className="sync-applying" aria-label="What applying does">
        <h4>What applying does</h4>
        <ul>
          {applyingLines(pair, plan.actions).map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      </section>
      <ChangeList key={plan.id} actions={plan.actions} />
      {error && (
        <div className="field-error" role="alert">
          {error}
        </div>
      )}
    </Modal>
  );
}

function ReviewHost() {
  const pair = useStore(syncStore, (s) => s.pairs.find((p) => p.id === s.previewPairId));
  const opened = useStore(syncStore, (s) => s.reviewPlan);
  if (!pair || !opened) return null;
  return <ReviewDialog key={opened.id} pair={pair} opened={opened} />;
}

const LEVEL_WORDS: Record<SyncLogEntry['level'], string> = { info: 'Info', warning: 'Warning', error: 'Error' };

// Time only for today's entries, else date and time.
function logTime(at: number, now: number): string {
  const d = new Date(at);
  return d.toDateString() === new Date(now).toDateString() ? d.toLocaleTimeString() : d.toLocaleString();
}

function LogDialog({ pair }: { pair: SyncPair }) {
  const log = useStore(syncStore, (s) => s.log);
  const error = useStore(syncStore, (s) => s.logError);
  const status = useStore(syncStore, (s) => s.statuses[pair.id]);
  const [level, setLevel] = useState<'all' | 'problems' | 'errors'>('all');
  const [text, setText] = useState('');
  // A run that moved on has written to the log: read it again.
  const state = status?.state.state;
  const lastRun = status?.lastRunAt;
  const held = status?.pending?.id;
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void reloadLog();
  }, [state, lastRun, held]);
  const problems = log.filter((e) => e.level !== 'info').length;
  const errors = log.filter((e) => e.level === 'error').length;
  const needle = text.trim().toLowerCase();
  const rows = log.filter(
    (e) =>
      (level === 'all' || (level === 'errors' ? e.level === 'error' : e.level !== 'info')) &&
      (!needle || e.message.toLowerCase().includes(needle) || (e.path ?? '').toLowerCase().includes(needle)),
  );
  const now = Date.now();
  return (
    <Modal
      title={`Activity log: ${pair.name}`}
      size="wide"
      className="sync-log-dialog"
      onClose={() => void openLog(null)}
      footer={
        <>
          <button type="button" className="button" onClick={() => void reloadLog()}>
            Refresh
          </button>
          <button type="button" className="button primary" onClick={() => void openLog(null)}>
            Close
          </button>
        </>
      }
    >
      <div className="muted">{`Newest first, up to ${LOG_LIMIT} entries.`}</div>
      <div className="toolbar">
        <select aria-label="Level" value={level} onChange={(e) => setLevel(e.target.value as typeof level)}>
          <option value="all">All</option>
          <option value="problems">{`Warnings and errors (${problems})`}</option>
          <option value="errors">{`Errors (${errors})`}</option>
        </select>
        <input type="search" aria-label="Filter the log" placeholder="Filter" value={text} onChange={(e) => setText(e.target.value)} />
      </div>
      {error ? (
        <div className="field-error" role="alert">
          {error}
        </div>
      ) : rows.length === 0 ? (
        <div className="muted sync-log-empty">{log.length === 0 ? 'Nothing has happened yet.' : 'No entries match.'}</div>
      ) : (
        <table className="sync-log">
          <thead>
            <tr>
              <th>Time</th>
              <th>Level</th>
              <th>What happened</th>
              <th>Path</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((entry, i) => (
              <tr key={`${entry.at}-${i}`} className={`sync-log-${entry.level}`}>
                <td>{logTime(entry.at, now)}</td>
                <td>{LEVEL_WORDS[entry.level]}</td>
                <td>{upperFirst(entry.message)}</td>
                <td>{entry.path ?? ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}

function LogHost() {
  const pair = useStore(syncStore, (s) => s.pairs.find((p) => p.id === s.logPairId));
  return pair ? <LogDialog key={pair.id} pair={pair} /> : null;
}

function Field({ label, children, fault }: { label: string; children: React.ReactNode; fault?: string | null }) {
  return (
    <>
      <label className="field">
        <span className="field-label">{label}</span>
        {children}
      </label>
      <FieldFault text={fault ?? null} />
    </>
  );
}

function FieldFault({ text }: { text: string | null }) {
  return text ? (
    <div className="field-error" role="alert">
      {text}
    </div>
  ) : null;
}

function Hint({ children }: { children: React.ReactNode }) {
  return <div className="field-hint">{children}</div>;
}

// "Log in as": shown when the host offers more than its default login, or
// when the pair names an account the host no longer has.
function AccountField({ pair }: { pair: SyncPair }) {
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === pair.hostId));
  const accounts = useHostAccounts(host);
  const missing = pair.accountId !== null && !accounts.some((a) => a.id === pair.accountId);
  if (accounts.length < 2 && !missing) return null;
  return (
    <Field label="Log in as">
      <select value={pair.accountId ?? ''} onChange={(e) => changeEditing({ accountId: e.target.value || null })}>
        {accounts.map((a) => (
          <option key={a.id ?? ''} value={a.id ?? ''}>
            {a.username ? `${a.label} (${a.username})` : a.label}
          </option>
        ))}
        {missing && <option value={pair.accountId ?? ''}>An account that is not available on this host</option>}
      </select>
    </Field>
  );
}

const SOURCE_HINT = 'Changes here are copied. Nothing in this folder is ever changed by the sync.';
const DESTINATION_HINT = 'Files here are added, overwritten or moved to the trash to match the source. Files that only exist here are left alone.';

export function PairEditor({ pair }: { pair: SyncPair }) {
  const error = useStore(syncStore, (s) => s.editError);
  const stored = useStore(syncStore, (s) => s.pairs.find((p) => p.id === pair.id));
  const held = useStore(syncStore, (s) => s.statuses[pair.id]?.pending != null);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const [ignoreText, setIgnoreText] = useState(pair.ignore.join('\n'));
  const [numbers, setNumbers] = useState(() => editorNumbers(pair));
  const [picking, setPicking] = useState(false);
  const host = hosts.find((h) => h.id === pair.hostId);
  const hostName = host?.name ?? 'the host';
  const fault = (field: EditorField) => (error?.field === field ? error.text : null);
  const setNumber = (key: keyof EditorNumbers) => (e: React.ChangeEvent<HTMLInputElement>) => setNumbers({ ...numbers, [key]: e.target.value });
  const chooseFolder = async () => {
    try {
      const folder = await platform().pickFolder('Choose the folder on this computer');
      if (folder) changeEditing({ localPath: folder });
    } catch (e) {
      toast.error(`Could not open the folder picker: ${errorMessage(e)}`);
    }
  };
  const title = stored ? `Edit sync pair "${stored.name}"` : 'New sync pair';
  const pullsFromHost = pair.direction === 'remoteToLocal';
  const localFolder = (
    <div className="sync-local-folder" key="local">
      <Field label="Folder on this computer" fault={fault('local')}>
        <span className="sync-role">{pullsFromHost ? 'Destination' : 'Source'}</span>
        <input
          value={pair.localPath}
          placeholder={env().os === 'windows' ? 'C:\\Users\\you\\Projects\\site' : '/home/you/Projects/site'}
          onChange={(e) => changeEditing({ localPath: e.target.value })}
        />
      </Field>
      <button type="button" className="button" onClick={() => void chooseFolder()}>
        Browse…
      </button>
      <Hint>{pullsFromHost ? DESTINATION_HINT : SOURCE_HINT}</Hint>
    </div>
  );
  const remoteFolder = (
    <div className="sync-remote-folder" key="remote">
      <Field label={`Folder on ${hostName}`} fault={fault('remote')}>
        <span className="sync-role">{pullsFromHost ? 'Source' : 'Destination'}</span>
        <input value={pair.remotePath} placeholder="/var/www/site or ~/backups" onChange={(e) => changeEditing({ remotePath: e.target.value })} />
      </Field>
      <button type="button" className="button" disabled={!pair.hostId} onClick={() => setPicking(true)}>
        Browse…
      </button>
      <Hint>{pullsFromHost ? SOURCE_HINT : DESTINATION_HINT}</Hint>
    </div>
  );
  const warning = limitsOffWarning(pair, numbers);
  return (
    <form
      className="sync-editor"
      aria-label={title}
      onSubmit={(e) => {
        e.preventDefault();
        const refused = editorFault(pair.hostId, numbers);
        if (refused) refuseEditing(refused);
        else void saveEditing(pairWithNumbers(pair, numbers, ignoreText));
      }}
    >
      <h3>{title}</h3>
      <FieldFault text={error && error.field === null ? error.text : null} />
      <Field label="Name" fault={fault('name')}>
        <input value={pair.name} placeholder="e.g. Website" onChange={(e) => changeEditing({ name: e.target.value })} />
      </Field>
      <Field label="Host" fault={fault('host')}>
        <select value={pair.hostId} onChange={(e) => changeEditing({ hostId: e.target.value, accountId: null })}>
          {!host && <option value="">Choose a host…</option>}
          {[...hosts].sort((a, b) => a.name.localeCompare(b.name)).map((h) => (
            <option key={h.id} value={h.id}>
              {`${h.name} (${h.address})`}
            </option>
          ))}
        </select>
      </Field>
      <AccountField pair={pair} />
      <fieldset className="sync-direction">
        <legend>Direction</legend>
        {(
          [
            ['localToRemote', `This computer → ${hostName}`, `Files made or changed on this computer are copied to ${hostName}.`],
            ['remoteToLocal', `${hostName} → this computer`, `Files made or changed on ${hostName} are copied to this computer.`],
          ] as const
        ).map(([direction, label, explanation]) => (
          <label className="check" key={direction}>
            <input type="radio" name="sync-direction" checked={pair.direction === direction} onChange={() => changeEditing({ direction })} />
            <span className="check-text">{label}</span>
            <Hint>{explanation}</Hint>
          </label>
        ))}
      </fieldset>
      {pullsFromHost ? [remoteFolder, localFolder] : [localFolder, remoteFolder]}
      {picking && (
        <RemoteFolderPicker
          hostId={pair.hostId}
          hostName={hostName}
          accountId={pair.accountId}
          start={pair.remotePath}
          onClose={() => setPicking(false)}
          onPick={(path) => {
            changeEditing({ remotePath: path });
            setPicking(false);
          }}
        />
      )}
      <Field label="When changes are found">
        <select value={pair.mode} onChange={(e) => changeEditing({ mode: e.target.value as SyncPair['mode'] })}>
          <option value="notify">Ask me first (recommended)</option>
          <option value="automatic">Automatic</option>
        </select>
      </Field>
      <Field label="When a file is deleted on the source">
        <select
          className={pair.deletions === 'delete' ? 'danger' : undefined}
          value={pair.deletions}
          onChange={(e) => changeEditing({ deletions: e.target.value as SyncPair['deletions'] })}
        >
          <option value="trash">Move to the trash folder (recommended)</option>
          <option value="never">Never delete</option>
          <option value="delete">Delete permanently</option>
        </select>
      </Field>
      {pair.deletions === 'delete' ? (
        <div className="field-hint error">Permanent deletion keeps no copy of deleted or overwritten files. Use the trash unless you are sure.</div>
      ) : (
        <div className="sync-inline">
          Keep files in the trash for{' '}
          <input type="number" aria-label="Days in the trash" value={numbers.retention} onChange={setNumber('retention')} /> days
          <FieldFault text={fault('retention')} />
        </div>
      )}
      <fieldset>
        <legend>Stop and ask before large deletions</legend>
        <div className="sync-inline">
          More than <input type="number" aria-label="Deleted files limit" value={numbers.count} onChange={setNumber('count')} /> files, or
          more than <input type="number" aria-label="Deleted share limit" value={numbers.percent} onChange={setNumber('percent')} /> % of
          the mirrored files
          <FieldFault text={fault('limits')} />
        </div>
        <Hint>0 turns a limit off.</Hint>
        {warning && <div className="field-hint warning">{warning}</div>}
      </fieldset>
      <Field label="Ignore rules" fault={fault('ignore')}>
        <textarea value={ignoreText} onChange={(e) => setIgnoreText(e.target.value)} rows={4} />
      </Field>
      <Hint>
        One glob per line, like .gitignore: "*.tmp" at any depth, "node_modules/" folders only, "/build" only at the top, "logs/*.gz",
        "**/cache". Lines starting with # are comments; exceptions with ! are not supported.
      </Hint>
      <fieldset>
        <legend>{`Finding changes on ${hostName}`}</legend>
        <div className="sync-inline">
          Check the host for changes every{' '}
          <input
            type="number"
            aria-label="Check interval in seconds"
            disabled={!pullsFromHost}
            value={numbers.interval}
            onChange={setNumber('interval')}
          />{' '}
          seconds
          <FieldFault text={fault('interval')} />
        </div>
        <label className="check">
          <input type="checkbox" disabled={!pullsFromHost} checked={pair.useInotify} onChange={(e) => changeEditing({ useInotify: e.target.checked })} />
          <span className="check-text">Use inotifywait when the host has it</span>
        </label>
        <Hint>
          {pullsFromHost
            ? 'inotifywait reports changes on the host as they happen; the regular check catches anything it misses.'
            : 'This computer is the source: changes are noticed from file system events on this computer.'}
        </Hint>
      </fieldset>
      <label className="check">
        <input type="checkbox" checked={pair.enabled} onChange={(e) => changeEditing({ enabled: e.target.checked })} />
        <span className="check-text">Enabled</span>
      </label>
      {stored && startsOver(stored, pair) ? (
        <div className="sync-restart" role="note">
          <strong>This starts the pair over.</strong> With another host, folder or direction, the next run is a first-run preview
          again: nothing changes until you apply it.
        </div>
      ) : (
        stored &&
        held && (
          <div className="sync-restart" role="note">
            Saving restarts this pair: the changes waiting for review are set aside and the folders are scanned again.
          </div>
        )
      )}
      <div className="toolbar end">
        <button type="button" className="button" onClick={() => editPair(null)}>
          Cancel
        </button>
        <button type="submit" className="button primary">
          Save
        </button>
      </div>
    </form>
  );
}

// What keeps the files safe; open while there are no pairs yet.
export function SafetyNotes({ open }: { open: boolean }) {
  return (
    <details className="sync-safety" open={open}>
      <summary>How folder sync protects your files</summary>
      <ul>
        <li>The first run of every pair is a preview: nothing changes until you apply it.</li>
        <li>Only changes in the source folder are copied; files that only exist in the destination are left alone.</li>
        <li>Deleted and overwritten files go to ".qor-trash" in the destination for the pair's retention period, unless the pair is set to delete permanently.</li>
        <li>Large deletions stop and ask first, so a missing or emptied source changes nothing.</li>
        <li>When a file changed on both sides, both copies stay.</li>
        <li>Files are written under a temporary name and then moved into place, so a cut connection leaves no half-written file.</li>
        <li>Every pair keeps an activity log, one switch pauses all syncing, and syncing runs only while Qorvane is open.</li>
      </ul>
    </details>
  );
}

// Re-renders every 30 seconds so the cards' relative times stay true.
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function SyncTab({ visible }: { tabId: string; visible: boolean }) {
  const pairs = useStore(syncStore, (s) => s.pairs);
  const editing = useStore(syncStore, (s) => s.editing);
  const paused = usePaused();
  const now = useNow();
  if (!visible) return null;
  return (
    <div className="sync-tab">
      <div className="toolbar">
        <button type="button" className="button primary" onClick={() => editPair(blankPair(''))}>
          New sync pair…
        </button>
        <SyncSwitch />
      </div>
      {paused && <PausedNote />}
      {editing && <PairEditor key={editing.id} pair={editing} />}
      <div className="sync-cards">
        {pairs.map((p) => (
          <PairCard key={p.id} pair={p} now={now} />
        ))}
      </div>
      <SafetyNotes open={pairs.length === 0} />
      <ReviewHost />
      <LogHost />
    </div>
  );
}

// The switch that pauses and resumes all syncing. It stays while syncing is
// paused even with no pairs left, so the pause can be lifted.
export function SyncSwitch() {
  const paused = usePaused();
  const count = useStore(syncStore, (s) => s.pairs.length);
  if (count === 0 && !paused) return null;
  return (
    <button
      type="button"
      className={paused ? 'button small sync-switch paused' : 'button small sync-switch'}
      aria-pressed={!paused}
      title={paused ? 'Resume folder syncing' : 'Pause all folder syncing'}
      onClick={() => void setPaused(!paused)}
    >
      {paused ? 'Sync paused' : 'Sync'}
    </button>
  );
}

// The status bar's part: the switch, and beside it the pairs whose plans
// wait for review; one opens its review, several the tab.
export function SyncStatusBar() {
  const held = useStore(syncStore, (s) => heldPairIds(s).length);
  const firstHeld = useStore(syncStore, (s) => heldPairIds(s)[0]);
  return (
    <>
      <SyncSwitch />
      {held > 0 && (
        <button type="button" className="button small ghost sync-waiting" onClick={() => openSyncTab(held === 1 ? firstHeld : undefined)}>
          {`${held} waiting`}
        </button>
      )}
    </>
  );
}

// The sidebar's and the rail's way to the Folder sync tab, with the count
// of pairs whose changes wait for review.
export function SyncNavButton() {
  const waiting = useStore(syncStore, (s) => Object.values(s.statuses).filter((st) => st.state.state === 'waiting').length);
  const label = waiting > 0 ? `Folder sync, ${waiting} waiting for review` : 'Folder sync';
  return (
    <button type="button" className="icon-button" title={label} aria-label={label} onClick={() => openSyncTab()}>
      <span aria-hidden="true">{waiting > 0 ? `⇄${waiting}` : '⇄'}</span>
    </button>
  );
}

export function SyncSettingsPage() {
  const paused = usePaused();
  const pairs = useStore(syncStore, (s) => s.pairs);
  const waiting = useStore(syncStore, (s) => heldPairIds(s).length);
  const enabled = pairs.filter((p) => p.enabled).length;
  const summary =
    pairs.length === 0
      ? 'No sync pairs yet.'
      : `${plural(pairs.length, 'sync pair', 'sync pairs')}, ${enabled} enabled${waiting > 0 ? `, ${waiting} waiting for review` : ''}.`;
  return (
    <div className="settings-page">
      <label className="check">
        <input type="checkbox" checked={paused} onChange={(e) => void setPaused(e.target.checked)} />
        <span className="check-text">Pause all syncing</span>
      </label>
      <div className="hint">Nothing is scanned, copied or deleted while paused. Changes made meanwhile are found when syncing resumes.</div>
      <p className="sync-summary">{summary}</p>
      <p>Pairs are created and edited in the Folder sync view.</p>
      <button type="button" className="button" onClick={() => {
          openSettings(null);
          openSyncTab();
        }}>
        Open Folder sync
      </button>
      <SafetyNotes open={false} />
    </div>
  );
}
