// Folder sync's views: the tab with a card per pair, the pair editor, a
// held plan's review and the log; the sidebar section, the status-bar
// switch and the settings page.

import { useState } from 'react';

import { coreDataStore } from '../base/core_data';
import { platform } from '../base/api/platform';
import { useStore } from '../base/store';
import { useHostAccounts } from '../tree';
import { RemoteFolderPicker } from './remote_picker';
import { actionLine, blankPair, directionText, holdText, ignoreFromText, stateLabel, stateTone } from './sync_rules';
import {
  approvePlan,
  changeEditing,
  deletePair,
  dismissPlan,
  editPair,
  heldPairIds,
  openSyncTab,
  saveEditing,
  selectPair,
  setPaused,
  syncNow,
  syncStore,
} from './sync_store';
import type { SyncPair, SyncPreview } from './types';

function usePaused(): boolean {
  return useStore(coreDataStore, (s) => s.settings?.syncPaused === true);
}

function PairCard({ pair }: { pair: SyncPair }) {
  const status = useStore(syncStore, (s) => s.statuses[pair.id]);
  const selected = useStore(syncStore, (s) => s.selected === pair.id);
  const host = useStore(coreDataStore, (s) => s.tree.hosts.find((h) => h.id === pair.hostId));
  return (
    <article className={`sync-card${selected ? ' selected' : ''}`} aria-label={`Sync pair ${pair.name}`}>
      <header>
        <span className={`sync-dot ${stateTone(status?.state)}`} aria-hidden="true" />
        <strong>{pair.name}</strong>
        <span className="muted"> {directionText(pair)}</span>
      </header>
      <div className="muted">{`${pair.localPath} ⇄ ${host?.name ?? 'host'}:${pair.remotePath}`}</div>
      <div className="sync-state">{stateLabel(status?.state)}</div>
      {status?.detection && <div className="muted">{status.detection}</div>}
      {status?.pending && <div className="sync-hold">{holdText(status.pending.hold, status.pending.actions.length)}</div>}
      <div className="toolbar">
        <button type="button" className="button" onClick={() => void selectPair(selected ? null : pair.id)}>
          {status?.pending ? 'Review' : selected ? 'Close' : 'Log'}
        </button>
        <button type="button" className="button" disabled={!pair.enabled} onClick={() => void syncNow(pair)}>
          Sync now
        </button>
        <button type="button" className="button" onClick={() => editPair(pair)}>
          Edit
        </button>
        <button type="button" className="button" onClick={() => void deletePair(pair)}>
          Delete
        </button>
      </div>
    </article>
  );
}

export function PlanReview({ preview }: { preview: SyncPreview }) {
  const busy = useStore(syncStore, (s) => s.busy);
  return (
    <section className="sync-review" aria-label="Held changes">
      <h3>{holdText(preview.hold, preview.actions.length)}</h3>
      <ul className="sync-actions">
        {preview.actions.map((a) => (
          <li key={`${a.kind}:${a.path}`} className={`sync-action ${a.kind}`}>
            {actionLine(a)}
          </li>
        ))}
      </ul>
      <div className="toolbar">
        <button type="button" className="button primary" disabled={busy} onClick={() => void approvePlan(preview.pairId, preview.id)}>
          Apply {preview.actions.length} changes
        </button>
        {preview.hold.reason !== 'firstRun' && (
          <button type="button" className="button" disabled={busy} onClick={() => void dismissPlan(preview.pairId, preview.id)}>
            Dismiss
          </button>
        )}
      </div>
    </section>
  );
}

function PairDetail({ pairId }: { pairId: string }) {
  const status = useStore(syncStore, (s) => s.statuses[pairId]);
  const log = useStore(syncStore, (s) => s.log);
  return (
    <div className="sync-detail">
      {status?.pending && <PlanReview preview={status.pending} />}
      <section aria-label="Sync log">
        <h3>Log</h3>
        {log.length === 0 ? (
          <div className="muted">Nothing logged yet.</div>
        ) : (
          <ul className="sync-log">
            {log.map((entry, i) => (
              <li key={`${entry.at}-${i}`} className={`sync-log-${entry.level}`}>
                {`${new Date(entry.at).toLocaleString()} ${entry.message}${entry.path ? ` — ${entry.path}` : ''}`}
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      {children}
    </label>
  );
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

export function PairEditor({ pair }: { pair: SyncPair }) {
  const error = useStore(syncStore, (s) => s.editError);
  const hosts = useStore(coreDataStore, (s) => s.tree.hosts);
  const [ignoreText, setIgnoreText] = useState(pair.ignore.join('\n'));
  const [picking, setPicking] = useState(false);
  const number = (value: string) => Math.max(0, Math.floor(Number(value) || 0));
  const chooseFolder = async () => {
    const folder = await platform().pickFolder('Choose the local folder');
    if (folder) changeEditing({ localPath: folder });
  };
  return (
    <form
      className="sync-editor"
      aria-label="Sync pair"
      onSubmit={(e) => {
        e.preventDefault();
        changeEditing({ ignore: ignoreFromText(ignoreText) });
        void saveEditing();
      }}
    >
      <Field label="Name">
        <input value={pair.name} onChange={(e) => changeEditing({ name: e.target.value })} />
      </Field>
      <Field label="Host">
        <select value={pair.hostId} onChange={(e) => changeEditing({ hostId: e.target.value, accountId: null })}>
          {hosts.map((h) => (
            <option key={h.id} value={h.id}>
              {h.name}
            </option>
          ))}
        </select>
      </Field>
      <AccountField pair={pair} />
      <Field label="Local folder">
        <input value={pair.localPath} onChange={(e) => changeEditing({ localPath: e.target.value })} />
      </Field>
      <button type="button" className="button" onClick={() => void chooseFolder()}>
        Choose folder…
      </button>
      <Field label="Remote folder">
        <input value={pair.remotePath} onChange={(e) => changeEditing({ remotePath: e.target.value })} />
      </Field>
      <button type="button" className="button" disabled={!pair.hostId} onClick={() => setPicking(true)}>
        Browse the host…
      </button>
      {picking && (
        <RemoteFolderPicker
          hostId={pair.hostId}
          accountId={pair.accountId}
          start={pair.remotePath}
          onClose={() => setPicking(false)}
          onPick={(path) => {
            changeEditing({ remotePath: path });
            setPicking(false);
          }}
        />
      )}
      <Field label="Direction">
        <select value={pair.direction} onChange={(e) => changeEditing({ direction: e.target.value as SyncPair['direction'] })}>
          <option value="localToRemote">This computer → host</option>
          <option value="remoteToLocal">Host → this computer</option>
        </select>
      </Field>
      <Field label="Apply changes">
        <select value={pair.mode} onChange={(e) => changeEditing({ mode: e.target.value as SyncPair['mode'] })}>
          <option value="automatic">Automatically</option>
          <option value="notify">After my approval</option>
        </select>
      </Field>
      <Field label="Deleted on the source">
        <select value={pair.deletions} onChange={(e) => changeEditing({ deletions: e.target.value as SyncPair['deletions'] })}>
          <option value="trash">Move to the trash folder</option>
          <option value="delete">Delete</option>
          <option value="never">Keep</option>
        </select>
      </Field>
      <Field label="Ignore rules (one a line)">
        <textarea value={ignoreText} onChange={(e) => setIgnoreText(e.target.value)} rows={4} />
      </Field>
      <Field label="Hold plans deleting more than (files, 0 = off)">
        <input type="number" value={pair.deleteLimitCount} onChange={(e) => changeEditing({ deleteLimitCount: number(e.target.value) })} />
      </Field>
      <Field label="Hold plans deleting more than (% of the files, 0 = off)">
        <input type="number" value={pair.deleteLimitPercent} onChange={(e) => changeEditing({ deleteLimitPercent: number(e.target.value) })} />
      </Field>
      {pair.direction === 'remoteToLocal' && (
        <>
          <Field label="Rescan the host every (seconds)">
            <input type="number" value={pair.remoteIntervalSecs} onChange={(e) => changeEditing({ remoteIntervalSecs: number(e.target.value) })} />
          </Field>
          <label className="check">
            <input type="checkbox" checked={pair.useInotify} onChange={(e) => changeEditing({ useInotify: e.target.checked })} />
            <span className="check-text">Watch the host's folder with inotifywait</span>
          </label>
        </>
      )}
      <Field label="Keep trash (days)">
        <input type="number" value={pair.trashRetentionDays} onChange={(e) => changeEditing({ trashRetentionDays: number(e.target.value) })} />
      </Field>
      <label className="check">
        <input type="checkbox" checked={pair.enabled} onChange={(e) => changeEditing({ enabled: e.target.checked })} />
        <span className="check-text">Turned on</span>
      </label>
      {error && (
        <div className="field-error" role="alert">
          {error}
        </div>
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

export function SyncTab({ visible }: { tabId: string; visible: boolean }) {
  const pairs = useStore(syncStore, (s) => s.pairs);
  const selected = useStore(syncStore, (s) => s.selected);
  const editing = useStore(syncStore, (s) => s.editing);
  const firstHost = useStore(coreDataStore, (s) => s.tree.hosts[0]?.id ?? '');
  if (!visible) return null;
  return (
    <div className="sync-tab">
      <div className="toolbar">
        <button type="button" className="button primary" onClick={() => editPair(blankPair(firstHost))}>
          New sync pair…
        </button>
        <SyncSwitch />
      </div>
      {editing && <PairEditor key={editing.id} pair={editing} />}
      {pairs.length === 0 && !editing && <div className="muted">No folders are synced yet.</div>}
      <div className="sync-cards">
        {pairs.map((p) => (
          <PairCard key={p.id} pair={p} />
        ))}
      </div>
      {selected && <PairDetail pairId={selected} />}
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
  return (
    <div className="settings-page">
      <label className="check">
        <input type="checkbox" checked={paused} onChange={(e) => void setPaused(e.target.checked)} />
        <span className="check-text">Pause all folder sync</span>
      </label>
      <button type="button" className="button" onClick={() => openSyncTab()}>
        Open folder sync
      </button>
    </div>
  );
}
