import { beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge, settle } from '../../test/fake_bridge';
import { STAGE_CHUNK_BYTES, createDesktopPlatform } from './desktop_platform';
import type { Platform, UploadFile } from './platform';

let bridge: FakeBridge;
let platform: Platform;

beforeEach(() => {
  bridge = new FakeBridge();
  platform = createDesktopPlatform(bridge);
});

function fileOf(name: string, size: number): UploadFile {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7) & 0xff;
  return new File([bytes], name);
}

describe('stageUpload', () => {
  beforeEach(() => {
    bridge.answer('stage_upload_begin', () => 'up-1');
    bridge.answer('stage_upload_chunk', () => null);
    bridge.answer('stage_upload_finish', (args) => (args.abort ? null : '/run/staging/report.bin'));
  });

  it('sends the file in 4 MiB pieces, one after the other, and reports progress', async () => {
    const size = 2 * STAGE_CHUNK_BYTES + 5;
    const progress: Array<[number, number]> = [];
    const path = await platform.stageUpload(fileOf('report.bin', size), (sent, total) => progress.push([sent, total]));
    expect(path).toBe('/run/staging/report.bin');
    expect(bridge.commands()).toEqual(['stage_upload_begin', 'stage_upload_finish']);
    expect(bridge.calls[0]?.args).toEqual({ name: 'report.bin' });
    expect(bridge.calls[1]?.args).toEqual({ id: 'up-1', abort: false });
    expect(bridge.rawCalls.map((c) => [c.command, c.body.length, c.headers])).toEqual([
      ['stage_upload_chunk', STAGE_CHUNK_BYTES, { 'stage-id': 'up-1' }],
      ['stage_upload_chunk', STAGE_CHUNK_BYTES, { 'stage-id': 'up-1' }],
      ['stage_upload_chunk', 5, { 'stage-id': 'up-1' }],
    ]);
    // The last piece carries the file's last bytes.
    const last = bridge.rawCalls[2]!.body;
    expect(Array.from(last)).toEqual([0, 1, 2, 3, 4].map((k) => ((2 * STAGE_CHUNK_BYTES + k) * 7) & 0xff));
    expect(progress).toEqual([
      [STAGE_CHUNK_BYTES, size],
      [2 * STAGE_CHUNK_BYTES, size],
      [size, size],
    ]);
  });

  it('finishes an empty file at once, without pieces or progress', async () => {
    const onProgress = vi.fn();
    await expect(platform.stageUpload(fileOf('empty', 0), onProgress)).resolves.toBe('/run/staging/report.bin');
    expect(bridge.rawCalls).toEqual([]);
    expect(onProgress).not.toHaveBeenCalled();
  });

  it('aborts after a failed piece and rejects with that failure', async () => {
    bridge.answer('stage_upload_chunk', () => {
      throw 'disk full';
    });
    bridge.answer('stage_upload_finish', () => {
      throw 'abort failed too';
    });
    await expect(platform.stageUpload(fileOf('big', 10), vi.fn())).rejects.toBe('disk full');
    expect(bridge.calls.at(-1)).toEqual({ command: 'stage_upload_finish', args: { id: 'up-1', abort: true } });
  });

  it('aborts when finishing fails', async () => {
    bridge.answer('stage_upload_finish', (args) => {
      if (!args.abort) throw 'rename failed';
      return null;
    });
    await expect(platform.stageUpload(fileOf('f', 3))).rejects.toBe('rename failed');
    expect(bridge.calls.map((c) => c.args)).toEqual([{ name: 'f' }, { id: 'up-1', abort: false }, { id: 'up-1', abort: true }]);
  });

  it('leaves nothing to abort when the start fails', async () => {
    bridge.answer('stage_upload_begin', () => {
      throw 'no staging folder';
    });
    await expect(platform.stageUpload(fileOf('f', 3))).rejects.toBe('no staging folder');
    expect(bridge.commands()).toEqual(['stage_upload_begin']);
  });
});

describe('onCloseRequested', () => {
  it('destroys the window once the handler is done', async () => {
    bridge.answer('plugin:window|destroy', () => null);
    const order: string[] = [];
    platform.onCloseRequested(async () => {
      await settle();
      order.push('handler');
    });
    await settle();
    bridge.fire('window://close-requested', null);
    await settle();
    order.push(...bridge.commands());
    expect(order).toEqual(['handler', 'plugin:window|destroy']);
  });

  it('closes the window even when the handler throws', async () => {
    bridge.answer('plugin:window|destroy', () => null);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failure = new Error('save failed');
    platform.onCloseRequested(() => {
      throw failure;
    });
    await settle();
    bridge.fire('window://close-requested', null);
    await settle();
    expect(logged).toHaveBeenCalledWith('close handler failed', failure);
    expect(bridge.commands()).toEqual(['plugin:window|destroy']);
  });

  it('never registers when unsubscribed before the registration completes', async () => {
    bridge.holdListens = true;
    const stop = platform.onCloseRequested(vi.fn());
    stop();
    bridge.releaseListens();
    await settle();
    expect(bridge.listenerCount('window://close-requested')).toBe(0);
  });
});

describe('answers the platform object shapes', () => {
  it.each([
    ['a chosen folder', '/home/me/backups', '/home/me/backups'],
    ['a cancelled dialog', null, null],
    ['several paths', ['/a', '/b'], null],
  ])('pickFolder with %s', async (_case, answer, expected) => {
    bridge.answer('plugin:dialog|open', () => answer);
    await expect(platform.pickFolder('Choose a folder')).resolves.toBe(expected);
    expect(bridge.calls[0]?.args).toEqual({ options: { title: 'Choose a folder', multiple: false, directory: true } });
  });

  it('pickFile and pickSaveFile pass their options and a cancelled dialog gives null', async () => {
    const filters = [{ name: 'Backup', extensions: ['qorbak'] }];
    bridge.answer('plugin:dialog|open', () => '/tmp/k');
    bridge.answer('plugin:dialog|save', () => null);
    await expect(platform.pickFile({ title: 'Key file', filters })).resolves.toBe('/tmp/k');
    await expect(platform.pickSaveFile({ title: 'Save backup', defaultPath: 'a.qorbak', filters })).resolves.toBeNull();
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { options: { title: 'Key file', multiple: false, directory: false, filters } },
      { options: { title: 'Save backup', defaultPath: 'a.qorbak', filters } },
    ]);
  });

  it('readClipboard turns a null answer into an empty text', async () => {
    bridge.answer('plugin:clipboard-manager|read_text', () => null);
    await expect(platform.readClipboard()).resolves.toBe('');
  });

  it('osIntegration resolves to null when the program cannot tell', async () => {
    await expect(platform.osIntegration()).resolves.toBeNull();
    bridge.answer('os_integration', () => ({ lockDetection: true }));
    await expect(platform.osIntegration()).resolves.toEqual({ lockDetection: true });
  });

  it('openSessionWindow without a position sends null coordinates', async () => {
    bridge.answer('window_open_session', () => 'session-1');
    await platform.openSessionWindow({ sessionId: 's' });
    await platform.openSessionWindow({ sessionId: 't' }, 10, 20);
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { tab: { sessionId: 's' }, x: null, y: null },
      { tab: { sessionId: 't' }, x: 10, y: 20 },
    ]);
  });

  it('installUpdate reports the progress the program sends on its channel', async () => {
    const progress: Array<[number, number]> = [];
    bridge.answer('update_install', (args) => {
      const channel = args.onProgress as { onmessage: (m: unknown) => void };
      channel.onmessage({ downloaded: 10, total: 40 });
      channel.onmessage({ downloaded: 40, total: 40 });
      return null;
    });
    await expect(platform.installUpdate((d, t) => progress.push([d, t]))).resolves.toBeUndefined();
    expect(progress).toEqual([
      [10, 40],
      [40, 40],
    ]);
  });
});
