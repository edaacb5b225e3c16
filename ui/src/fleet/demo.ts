// The demo's stand-in for fleet runs: a run from a while ago, and new runs
// that go through their hosts one after another, an offline host failing.

import { type DemoEngine, demoId, fail, type Rec, reply, sleep, unit } from '../base/api/demo/demo_engine';

// The fleet's run list and the steps of a run, shared with the update runs
// so that the Fleet tab lists those too.
export interface FleetRuns {
  runs: Rec[];
  // A host's result moves from its count to another, and both events tell it.
  move(run: Rec, result: Rec, status: string, fields?: Rec): void;
  finish(run: Rec): void;
}

// Each demo engine's run list, made the first time a part asks for it.
const runLists = new WeakMap<DemoEngine, FleetRuns>();

export function fleetRuns(e: DemoEngine): FleetRuns {
  let list = runLists.get(e);
  if (!list) {
    list = newRunList(e);
    runLists.set(e, list);
  }
  return list;
}

function newRunList(e: DemoEngine): FleetRuns {
  const done = Date.now() - 2 * 3_600_000;
  const seeded = ['h-web1', 'h-web2', 'h-db1'].map((id, index) => {
    const h = e.host(id);
    return {
      index, hostId: id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', status: 'succeeded', exitCode: 0,
      startedAt: done - 4_000, finishedAt: done - 3_000 + index * 200, message: null, preview: ` 08:15:02 up 41 days,  3:12,  1 user,  load average: 0.1${index}, 0.09, 0.05`, outputBytes: 70, truncated: false,
    };
  });
  const runs: Rec[] = [
    {
      summary: {
        id: 'run-seed', name: 'uptime', status: 'succeeded', textPreview: 'uptime', startedAt: done - 4_000, finishedAt: done, rerunOf: null, kind: 'command',
        options: { sudo: 'none', mode: 'parallel', concurrency: 8, batchSize: 1, stopOnFailure: false, healthCheck: null, timeoutSecs: 300 },
        counts: { total: 3, waiting: 0, running: 0, succeeded: 3, failed: 0, cancelled: 0, skipped: 0 },
      },
      text: 'uptime',
      results: seeded,
    },
  ];
  const move = (run: Rec, result: Rec, status: string, fields: Rec = {}) => {
    const summary = run.summary as Rec;
    const counts = summary.counts as Rec;
    counts[String(result.status)] = Number(counts[String(result.status)]) - 1;
    counts[status] = Number(counts[status]) + 1;
    Object.assign(result, fields, { status });
    e.emit('fleetHostChanged', { runId: summary.id, result });
    e.emit('fleetRunChanged', { run: summary });
  };
  const finish = (run: Rec) => {
    const summary = run.summary as Rec;
    Object.assign(summary, { status: (summary.counts as Rec).failed ? 'failed' : 'succeeded', finishedAt: Date.now() });
    e.emit('fleetRunChanged', { run: summary });
  };
  return { runs, move, finish };
}

export function addFleetDemo(e: DemoEngine): void {
  const { runs, move, finish } = fleetRuns(e);
  e.handle('previewFleetRun', (r) => {
    const input = r.input as Rec;
    const targets = (input.targets as Rec[]).map((t) => {
      const h = e.host(t.hostId);
      return { hostId: h.id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', admin: false, problem: String(h.name).includes('offline') ? 'the host does not answer' : null, note: null, windows: false };
    });
    return reply('fleetPreview', { targets, runnable: targets.filter((t) => !t.problem).length, name: String(input.text ?? '').split('\n')[0] });
  });
  e.handle('startFleetRun', (r) => {
    const input = r.input as Rec;
    const targets = (input.targets as Rec[]).map((t) => e.host(t.hostId));
    const summary: Rec = {
      id: demoId('run'), name: String(input.name || String(input.text ?? '').split('\n')[0]), status: 'running', textPreview: String(input.text ?? '').slice(0, 200), startedAt: Date.now(), finishedAt: null,
      rerunOf: null, kind: 'command', options: input.options, counts: { total: targets.length, waiting: targets.length, running: 0, succeeded: 0, failed: 0, cancelled: 0, skipped: 0 },
    };
    const results = targets.map((h, index) => ({ index, hostId: h.id, hostName: h.name, accountId: null, accountLabel: null, username: e.inherited(h, 'username') ?? 'root', status: 'waiting', exitCode: null, startedAt: null, finishedAt: null, message: null, preview: '', outputBytes: 0, truncated: false }));
    const run = { summary, text: input.text, results };
    runs.unshift(run);
    e.record('fleetRunStarted', null, null, `Started "${String(summary.name)}" on ${targets.length} hosts`);
    void (async () => {
      for (const res of results) {
        await sleep(250);
        const offline = String(res.hostName).includes('offline');
        move(run, res, offline ? 'failed' : 'succeeded', { exitCode: offline ? null : 0, startedAt: Date.now(), finishedAt: Date.now(), message: offline ? 'connection timed out' : null, preview: offline ? '' : `${String(res.hostName)}: ok`, outputBytes: offline ? 0 : 8 });
      }
      finish(run);
      e.record('fleetRunFinished', null, null, `Finished "${String(summary.name)}"`);
    })();
    return reply('fleetRun', run);
  });
  const find = (id: unknown) => runs.find((x) => (x.summary as Rec).id === id) ?? fail('notFound', 'run not found');
  e.handle('listFleetRuns', () => reply('fleetRuns', { runs: runs.map((x) => x.summary), nextBefore: null }));
  e.handle('getFleetRun', (r) => reply('fleetRun', find(r.id)));
  e.handle('getFleetOutput', (r) => {
    const res = (find(r.runId).results as Rec[])[Number(r.index)];
    return reply('fleetOutput', { output: String(res?.preview ?? ''), outputBytes: Number(res?.outputBytes ?? 0), truncated: false });
  });
  e.handle('cancelFleetRun', () => unit);
  e.handle('rerunFleetRun', () => fail('invalidInput', 'reruns are not simulated in the demo'));
  e.handle('deleteFleetRun', (r) => {
    runs.splice(runs.indexOf(find(r.id)), 1);
    e.emit('fleetRunsRemoved', { ids: [r.id] });
    return unit;
  });
  e.handle('saveFleetOutput', () => unit);
}
