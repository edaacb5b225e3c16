// The "Fleet runs" tab: the kept runs, one run's per-host results with live
// progress, each host's output to read, copy and save, and the run's
// actions (cancel, rerun, delete).

import { useEffect, useMemo, useState } from 'react';

import { errorMessage } from '../base/api/errors';
import { platform } from '../base/api/platform';
import { useStore } from '../base/store';
import { choiceDialog } from '../base/ui/dialogs';
import { toast } from '../base/ui/toasts';
import { useWindowedRows } from '../base/ui/windowed';
import { openHostTerminal } from '../terminal';
import { fleetApi } from './api';
import {
  canRerunFailed,
  canRerunNotSucceeded,
  copyAllText,
  countsSummary,
  durationText,
  HOST_STATUS,
  isFailure,
  optionsLine,
  proposedFileName,
  RUN_STATUS,
  visibleMessage,
} from './fleet_rules';
import { cancelRun, deleteRun, fleetStore, loadOlderRuns, loadOutput, loadRuns, rerunRun, selectRun, toggleOutput } from './fleet_store';
import type { FleetHostResult, FleetRun, FleetRunDetail } from './types';

const when = (ms: number) => new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

function useSecondTicks(active: boolean): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => setTick((t) => t + 1), 1000);
    return () => clearInterval(timer);
  }, [active]);
}

function RunList() {
  const { runs, loading, error, selectedId, nextBefore } = useStore(fleetStore, (s) => s);
  if (error) return <div className="fleet-list field-error">{error}</div>;
  return (
    <div className="fleet-list">
      <div className="toolbar">
        <button type="button" className="button small" disabled={loading} onClick={() => void loadRuns()}>
          Refresh
        </button>
      </div>
      {runs.length === 0 && !loading && <p className="muted">No fleet runs yet.</p>}
      <ul>
        {runs.map((run) => (
          <li key={run.id}>
            <button type="button" className={`fleet-run-row${run.id === selectedId ? ' selected' : ''}`} onClick={() => void selectRun(run.id)}>
              <span className="fleet-run-name">{run.name}</span>
              <span className={`fleet-status tone-${RUN_STATUS[run.status].tone}`}>
                {RUN_STATUS[run.status].spin && <span className="term-spinner small" aria-hidden />}
                {RUN_STATUS[run.status].label}
              </span>
              <span className="muted">
                {`${when(run.startedAt)} · ${run.kind === 'updates' ? 'updates · ' : ''}${run.options.mode}`}
              </span>
              <span className="muted">{countsSummary(run.counts)}</span>
            </button>
          </li>
        ))}
      </ul>
      {nextBefore !== null && (
        <button type="button" className="button small" onClick={() => void loadOlderRuns()}>
          Show older runs
        </button>
      )}
    </div>
  );
}

async function outputsOf(run: FleetRunDetail): Promise<Map<number, string>> {
  const map = new Map<number, string>();
  for (const r of run.results) {
    if (r.startedAt === null) continue;
    map.set(r.index, (await fleetApi.getFleetOutput(run.summary.id, r.index)).output);
  }
  return map;
}

async function copyAll(detail: FleetRunDetail): Promise<void> {
  try {
    await platform().writeClipboard(copyAllText(detail.results, await outputsOf(detail)));
    toast.success('Copied the output of every host.');
  } catch (e) {
    toast.error(`Could not copy the output: ${errorMessage(e)}`);
  }
}

async function saveOutput(run: FleetRun, result: FleetHostResult | null): Promise<void> {
  try {
    const path = await platform().pickSaveFile({
      title: result ? `Save the output of ${result.hostName}` : 'Save the output of every host',
      defaultPath: proposedFileName(run, result ? result.hostName : null),
      filters: [{ name: 'Text', extensions: ['txt', 'log'] }],
    });
    if (!path) return;
    await fleetApi.saveFleetOutput(run.id, result ? result.index : null, path);
    toast.success(`Saved the output to ${path}.`);
  } catch (e) {
    toast.error(`Could not save the output: ${errorMessage(e)}`);
  }
}

async function confirmDelete(run: FleetRun): Promise<void> {
  const answer = await choiceDialog({
    title: 'Delete this run?',
    message: `Delete "${run.name}" and the output of every host? This cannot be undone.`,
    buttons: [
      { label: 'Delete run', value: true, variant: 'danger' },
      { label: 'Cancel', value: false },
    ],
  });
  if (answer) await deleteRun(run.id);
}

// Every output line is this tall (the CSS holds it), and the panel this
// high at most: a capped output of forty thousand lines draws only the
// few dozen in view.
const OUTPUT_LINE_HEIGHT = 16;
const OUTPUT_VIEW_HEIGHT = 320;

const outputLineClass = (line: string) =>
  line.startsWith('[stderr] ') ? 'out-error' : /^\[(health check|updates)\] |^\[… /.test(line) ? 'out-note' : undefined;

function OutputLines({ text }: { text: string }) {
  const lines = useMemo(() => (text === '' ? [] : text.replace(/\n$/, '').split('\n')), [text]);
  const view = useWindowedRows<HTMLPreElement>(lines.length, OUTPUT_LINE_HEIGHT, OUTPUT_VIEW_HEIGHT);
  const { slice } = view;
  return (
    <pre className="mono fleet-output-text" ref={view.ref} onScroll={view.onScroll}>
      <div style={{ paddingTop: slice.above, paddingBottom: slice.below }}>
        {lines.slice(slice.first, slice.last).map((line, i) => (
          <div key={slice.first + i} className={outputLineClass(line)}>
            {line}
          </div>
        ))}
      </div>
    </pre>
  );
}

function OutputPanel({ run, result }: { run: FleetRun; result: FleetHostResult }) {
  const panel = useStore(fleetStore, (s) => s.outputs[result.index]);
  if (!panel) return null;
  const live = result.status === 'running' || result.status === 'checking';
  return (
    <div className="fleet-output">
      <div className="toolbar">
        <span className="muted">
          {`${panel.bytes.toLocaleString('en-US')} bytes`}
          {panel.truncated && '; the middle was not kept (more than 256 KiB)'}
          {live && ' · updating while it runs'}
        </span>
        <button type="button" className="button small" onClick={() => void loadOutput(result.index, false)}>
          Refresh
        </button>
        <button
          type="button"
          className="button small"
          onClick={() =>
            void platform()
              .writeClipboard(panel.text)
              .then(() => toast.success(`Copied the output of ${result.hostName}.`))
              .catch((e: unknown) => toast.error(`Could not copy the output: ${errorMessage(e)}`))
          }
        >
          Copy
        </button>
        <button type="button" className="button small" onClick={() => void saveOutput(run, result)}>
          Save…
        </button>
      </div>
      {panel.error && <div className="field-error">{panel.error}</div>}
      {panel.text === '' && !panel.loading ? (
        <p className="muted">No output.</p>
      ) : (
        <OutputLines text={panel.text} />
      )}
    </div>
  );
}

function ResultRow({ run, result }: { run: FleetRun; result: FleetHostResult }) {
  const open = useStore(fleetStore, (s) => !!s.outputs[result.index]);
  const status = HOST_STATUS[result.status];
  const live = result.status === 'running' || result.status === 'checking';
  const message = visibleMessage(result);
  const took =
    result.startedAt === null ? '—' : durationText((result.finishedAt ?? Date.now()) - result.startedAt);
  const preview = result.preview.split('\n').slice(-3).join('\n');
  return (
    <>
      <tr className="fleet-result" data-index={result.index}>
        <td>
          {result.hostName}
          {result.accountLabel && <div className="muted">{`${result.accountLabel} · ${result.username}`}</div>}
        </td>
        <td>
          <span className={`fleet-status tone-${status.tone}`}>
            {status.spin && <span className="term-spinner small" aria-hidden />}
            {status.label}
          </span>
          {message && <div className="muted">{message}</div>}
        </td>
        <td className="num">{result.exitCode ?? '—'}</td>
        <td className="num">{took}</td>
        <td>
          {result.startedAt !== null && (
            <pre className="mono fleet-preview">{preview !== '' ? preview : live ? 'No output yet' : 'No output'}</pre>
          )}
        </td>
        <td>
          {result.startedAt !== null && (
            <button type="button" className="button small" onClick={() => void toggleOutput(result.index)}>
              {open ? 'Hide output' : 'Show output'}
            </button>
          )}
          {result.hostId && (
            <button
              type="button"
              className="button small ghost"
              title="Open a terminal on this host"
              onClick={() => void openHostTerminal(result.hostId as string, result.hostName, result.accountId)}
            >
              Terminal
            </button>
          )}
        </td>
      </tr>
      {open && (
        <tr>
          <td colSpan={6}>
            <OutputPanel run={run} result={result} />
          </td>
        </tr>
      )}
    </>
  );
}

function RunDetail() {
  const { detail, detailError, failuresOnly } = useStore(fleetStore, (s) => s);
  useSecondTicks(detail?.summary.status === 'running');
  if (detailError) return <div className="fleet-detail field-error">{detailError}</div>;
  if (!detail) return <div className="fleet-detail muted">Choose a run.</div>;
  const run = detail.summary;
  const running = run.status === 'running';
  const status = RUN_STATUS[run.status];
  const elapsed = (run.finishedAt ?? Date.now()) - run.startedAt;
  const shown = failuresOnly ? detail.results.filter((r) => isFailure(r.status)) : detail.results;
  const several = detail.text.trim().includes('\n');
  return (
    <div className="fleet-detail">
      <h3>{run.name}</h3>
      <p>
        <span className={`fleet-status tone-${status.tone}`}>{status.label}</span>
        {` · started ${new Date(run.startedAt).toLocaleString()}${running ? `, running for ${durationText(elapsed)}` : `, took ${durationText(elapsed)}`}${run.rerunOf ? ' · a rerun' : ''}`}
      </p>
      <p className="muted">{optionsLine(run)}</p>
      <div className="toolbar">
        {running && (
          <button type="button" className="button" onClick={() => void cancelRun(run.id)}>
            Cancel run
          </button>
        )}
        {canRerunFailed(run, detail.results) && (
          <button type="button" className="button" onClick={() => void rerunRun(run.id, 'failed')}>
            Rerun failed
          </button>
        )}
        {canRerunNotSucceeded(run, detail.results) && (
          <button type="button" className="button" onClick={() => void rerunRun(run.id, 'notSucceeded')}>
            Rerun failed and not run
          </button>
        )}
        <button type="button" className="button" onClick={() => void copyAll(detail)}>
          Copy all output
        </button>
        <button type="button" className="button" onClick={() => void saveOutput(run, null)}>
          Save all output
        </button>
        {!running && (
          <button type="button" className="button danger" onClick={() => void confirmDelete(run)}>
            Delete
          </button>
        )}
        <label className="check">
          <input type="checkbox" checked={failuresOnly} onChange={(e) => fleetStore.setState({ failuresOnly: e.target.checked })} />
          Failures only
        </label>
      </div>
      <div className="field">
        <span className="field-label">{run.kind === 'updates' ? 'Host updates' : several ? 'Script' : 'Command'}</span>
        <pre className="mono fleet-text-shown">{detail.text}</pre>
        {run.options.healthCheck && (
          <>
            <span className="field-label">Health check before each next batch</span>
            <pre className="mono fleet-text-shown">{run.options.healthCheck}</pre>
          </>
        )}
        <span className="field-hint">
          {run.kind === 'updates'
            ? "Runs through each host's admin account without a terminal. Start update runs again from the Updates view."
            : 'Runs with sh on each host without a terminal: programs that wait for input get none.'}
        </span>
      </div>
      {failuresOnly && shown.length === 0 ? (
        <p className="muted">No host failed.</p>
      ) : (
        <table className="fleet-table">
          <thead>
            <tr>
              <th>Host</th>
              <th>Status</th>
              <th>Exit</th>
              <th>Time</th>
              <th>Output</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {shown.map((r) => (
              <ResultRow key={r.index} run={run} result={r} />
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

export function FleetRunsTab({ visible }: { tabId: string; visible: boolean }) {
  const loaded = useStore(fleetStore, (s) => s.loaded);
  useEffect(() => {
    if (visible && !loaded) void loadRuns();
  }, [visible, loaded]);
  return (
    <div className="fleet-tab">
      <RunList />
      <RunDetail />
    </div>
  );
}
