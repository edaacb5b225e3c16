// Folder sync's views: the tab with a card per pair (with the pair editor
// and the log of pair_editor.tsx and log_dialog.tsx), a held plan's review;
// the sidebar section, the status-bar switch and the settings page.

import { useEffect, useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { formatBytes } from '../base/bytes';
import { Modal } from '../base/ui/modal';
import { openSettings } from '../base/ui_store';
import { useStore } from '../base/store';
import { LogHost } from './log_dialog';
import { PairEditor } from './pair_editor';
import { actionChips, applyingLines, blankPair, cardState, deletionsText, groupActions, holdBanner, modeText, plural, relativeTime, syncNowBlock } from './sync_rules';
import { approvePlan, deletePair, dismissPlan, editPair, heldPairIds, openSyncTab, openLog, openReview, setPairEnabled, setPaused, syncNow, syncStore } from './sync_store';
import type { SyncAction, SyncActionKind, SyncPair, SyncPreview } from './types';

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
