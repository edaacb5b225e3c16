import { beforeEach, describe, expect, it, vi } from 'vitest';

import { FakeBridge, settle } from '../../test/fake_bridge';
import { createDesktopTransport } from './desktop_transport';
import type { Transport } from './transport';

let bridge: FakeBridge;
let transport: Transport;

beforeEach(() => {
  bridge = new FakeBridge();
  transport = createDesktopTransport(bridge);
});

describe('call', () => {
  it('sends the request as the local user through the api command', async () => {
    bridge.answer('api', () => ({ kind: 'vaultStatus', value: { state: 'uninitialized' } }));
    const reply = await transport.call({ cmd: 'vaultUnlock', password: 'pw' });
    expect(reply).toEqual({ kind: 'vaultStatus', value: { state: 'uninitialized' } });
    expect(JSON.stringify(bridge.calls)).toBe(
      JSON.stringify([
        { command: 'api', args: { request: { user: 'local', command: { cmd: 'vaultUnlock', password: 'pw' } } } },
      ]),
    );
  });

  it('passes a rejection on unchanged', async () => {
    const failure = { code: 'locked', message: 'the vault is locked' };
    bridge.answer('api', () => {
      throw failure;
    });
    await expect(transport.call({ cmd: 'listTree' })).rejects.toBe(failure);
  });
});

describe('onEvent', () => {
  it('hands each core event to the handler until unsubscribed', async () => {
    const seen: unknown[] = [];
    const unsubscribe = transport.onEvent((event) => seen.push(event));
    await settle();
    bridge.fire('core://event', { event: 'treeChanged' });
    bridge.fire('other://event', { event: 'ignored' });
    bridge.fire('core://event', { event: 'vaultChanged', data: { state: 'locked', passwordRequired: true } });
    unsubscribe();
    await settle();
    bridge.fire('core://event', { event: 'treeChanged' });
    expect(seen).toEqual([{ event: 'treeChanged' }, { event: 'vaultChanged', data: { state: 'locked', passwordRequired: true } }]);
    expect(bridge.listenerCount('core://event')).toBe(0);
  });

  it('undoes a registration that completes after the unsubscribe', async () => {
    bridge.holdListens = true;
    const handler = vi.fn();
    const unsubscribe = transport.onEvent(handler);
    unsubscribe();
    bridge.releaseListens();
    await settle();
    expect(bridge.listenerCount('core://event')).toBe(0);
    expect(bridge.unlistened).toEqual(['core://event']);
    bridge.fire('core://event', { event: 'treeChanged' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('undoes the registration only once when unsubscribed twice', async () => {
    const unsubscribe = transport.onEvent(() => undefined);
    await settle();
    unsubscribe();
    unsubscribe();
    await settle();
    expect(bridge.unlistened).toEqual(['core://event']);
  });
});

describe('attach', () => {
  it('opens a channel before attaching and detaches by the returned id', async () => {
    bridge.answer('session_attach', () => 'attach-7');
    bridge.answer('session_detach', () => null);
    const attachment = await transport.attach('s-1', { onReset: vi.fn(), onData: vi.fn() });
    expect(bridge.channels).toHaveLength(1);
    const [call] = bridge.calls;
    expect(call?.command).toBe('session_attach');
    expect(call?.args.sessionId).toBe('s-1');
    expect(call?.args.channel).toBe(bridge.channels[0]);
    await attachment.detach();
    expect(bridge.calls[1]).toEqual({ command: 'session_detach', args: { attachId: 'attach-7' } });
  });

  it('routes channel messages by their first byte', async () => {
    bridge.answer('session_attach', () => 'a');
    const got: Array<[string, number[]]> = [];
    await transport.attach('s-1', {
      onReset: (bytes) => got.push(['reset', Array.from(bytes)]),
      onData: (bytes) => got.push(['data', Array.from(bytes)]),
    });
    const channel = bridge.channels[0]!;
    const messages = [[], [1], [1, 65, 66], [0, 67], [2, 68], [0]];
    for (const message of messages) channel.onmessage?.(new Uint8Array(message));
    expect(got).toEqual([
      ['reset', []],
      ['reset', [65, 66]],
      ['data', [67]],
      ['data', [68]],
      ['data', []],
    ]);
  });

  it('passes an attach failure on and swallows a detach failure', async () => {
    const failure = { code: 'notFound', message: 'session not found' };
    bridge.answer('session_attach', () => {
      throw failure;
    });
    await expect(transport.attach('gone', { onReset: vi.fn(), onData: vi.fn() })).rejects.toBe(failure);

    bridge.answer('session_attach', () => 'a');
    bridge.answer('session_detach', () => {
      throw 'no such attachment';
    });
    const attachment = await transport.attach('s-1', { onReset: vi.fn(), onData: vi.fn() });
    await expect(attachment.detach()).resolves.toBeUndefined();
  });
});

describe('input', () => {
  it('sends the text and passes failures on', async () => {
    bridge.answer('session_input', () => null);
    await transport.input('s-1', 'ls\r');
    expect(bridge.calls).toEqual([{ command: 'session_input', args: { sessionId: 's-1', data: 'ls\r' } }]);

    const failure = { code: 'invalidInput', message: 'input too large' };
    bridge.answer('session_input', () => {
      throw failure;
    });
    await expect(transport.input('s-1', 'x')).rejects.toBe(failure);
  });
});
