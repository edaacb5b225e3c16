// @vitest-environment jsdom

import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeAll, describe, expect, it } from 'vitest';

import type { ApiRequest } from '../base/api/types';
import type { TransferInfo } from '../files';
import { FakeBridge, settle } from '../test/fake_bridge';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const bridge = new FakeBridge();
let sent: ApiRequest[];
let dialog: typeof import('./file_conflict_dialog');
let host: typeof import('./prompt_dialogs');
let prompts: typeof import('./prompt_store');
let files: typeof import('../files');

function t(id: string, batch: string, state: TransferInfo['state']['state']): TransferInfo {
  return {
    id, batch, name: `${id}.txt`, from: { kind: 'local' }, fromPath: `/home/me/${id}.txt`, fromLabel: 'This computer',
    to: { kind: 'sftp', id: 's1' }, toPath: `/srv/${id}.txt`, toLabel: 'deploy@web', size: 10, transferred: 0, bytesPerSec: 0,
    state: state === 'failed' ? { state, error: 'x' } : { state }, resumable: false, revision: 0,
  } as TransferInfo;
}

// 2026-01-02 03:04 and 2026-01-02 05:06 in seconds, local time.
const EARLY = new Date(2026, 0, 2, 3, 4).getTime() / 1000;
const LATE = new Date(2026, 0, 2, 5, 6).getTime() / 1000;

beforeAll(async () => {
  (window as { __QOR__?: unknown }).__QOR__ = bridge;
  sent = bridge.answerApi(() => ({ kind: 'unit' }));
  (await import('../base/api/env')).setEnv({
    os: 'linux', version: '0.8.1', windowLabel: 'main', isMainWindow: true,
    capabilities: { multiWindow: false, updater: false, resizeSnapping: false, localFiles: true, nativeDialogs: true, windowPositions: true },
  });
  dialog = await import('./file_conflict_dialog');
  host = await import('./prompt_dialogs');
  prompts = await import('./prompt_store');
  files = await import('../files');
});

describe('what the conflict dialog shows', () => {
  const list = [t('a', 'b1', 'running'), t('b', 'b1', 'queued'), t('c', 'b1', 'done'), t('d', 'b1', 'running'), t('e', 'b2', 'queued')];

  it('reads times in seconds, marks the newer side and counts the rest of the batch', () => {
    const facts = dialog.conflictFacts(
      { kind: 'fileConflict', transferId: 'a', target: '/srv/a.txt', sourceSize: 2048, sourceModified: LATE, targetSize: '512', targetModified: EARLY },
      list,
    );
    expect(facts).toEqual({
      context: 'File transfer: This computer → deploy@web',
      target: '/srv/a.txt',
      incoming: { size: '2.0 KiB', modified: '2026-01-02 05:06', newer: true },
      existing: { size: '512 B', modified: '2026-01-02 03:04', newer: false },
      moreQueued: 2,
    });
  });

  it.each<[string, Record<string, unknown>, Partial<ReturnType<typeof dialog.conflictFacts>>]>([
    ['an unknown transfer', { transferId: 'zz', target: '/x' }, { context: 'File transfer', moreQueued: 0 }],
    ['missing sizes and times', { transferId: 'e', sourceSize: null, targetSize: 'big', sourceModified: null, targetModified: LATE },
      { incoming: { size: '?', modified: '?', newer: false }, existing: { size: '?', modified: '2026-01-02 05:06', newer: false } }],
    ['equal times', { transferId: 'e', sourceSize: 1, targetSize: 1, sourceModified: EARLY, targetModified: EARLY },
      { incoming: { size: '1 B', modified: '2026-01-02 03:04', newer: false } }],
  ])('%s', (_name, kind, expected) => expect(dialog.conflictFacts(kind, list)).toMatchObject(expected));
});

describe('answering a conflict', () => {
  it('sends skip for every conflict of the transfer once the box is ticked', async () => {
    files.transfersStore.setState({ list: [t('a', 'b1', 'running'), t('b', 'b1', 'queued')] });
    prompts.enqueuePrompt({ id: 'q1', kind: { kind: 'fileConflict', transferId: 'a', target: '/srv/a.txt', sourceSize: 1, targetSize: 2 } });
    const root = createRoot(document.body.appendChild(document.createElement('div')));
    await act(async () => root.render(<host.PromptHost />));
    expect(document.body.textContent).toContain('/srv/a.txt already exists.');
    const box = [...document.querySelectorAll('label.check')].find((l) => l.textContent === 'Apply to all conflicts in this transfer (1 more queued)');
    await act(async () => (box!.querySelector('input') as HTMLInputElement).click());
    const skip = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Skip')!;
    expect(skip.title).toBe('Leaves the existing file as it is and does not copy this one. Applies to every conflict in this transfer.');
    await act(async () => skip.click());
    await settle();
    expect(sent).toEqual([{ cmd: 'respondPrompt', id: 'q1', response: { kind: 'conflict', action: 'skip', applyToAll: true } }]);
    expect(prompts.promptStore.getState().queue).toEqual([]);
    root.unmount();
  });
});
