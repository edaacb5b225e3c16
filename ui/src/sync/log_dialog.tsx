// A pair's activity log: its newest entries, filtered by level and text,
// read again when a run has moved on.

import { useEffect, useRef, useState } from 'react';

import { Modal } from '../base/ui/modal';
import { useStore } from '../base/store';
import { upperFirst } from './sync_rules';
import { LOG_LIMIT, openLog, reloadLog, syncStore } from './sync_store';
import type { SyncLogEntry, SyncPair } from './types';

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

export function LogHost() {
  const pair = useStore(syncStore, (s) => s.pairs.find((p) => p.id === s.logPairId));
  return pair ? <LogDialog key={pair.id} pair={pair} /> : null;
}
