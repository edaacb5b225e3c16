import { describe, expect, it } from 'vitest';

import {
  Backlog,
  acceptTerminalLink,
  chooseRenderer,
  closedText,
  needsPasteConfirmation,
  parseOsc52,
  pasteQuestion,
  reconnectingText,
  rendererSummary,
  stateWord,
} from './terminal_rules';
import { defaultTerminalProfile, profileFor, profileToTerminalOptions } from './profile';

describe('paste', () => {
  it.each([
    ['ls\n', true, 'The clipboard holds 1 line. A shell may run each line as a command.'],
    ['a\r\nb\r\n', true, 'The clipboard holds 2 lines. A shell may run each line as a command.'],
    ['a\rb\nc', true, 'The clipboard holds 3 lines. A shell may run each line as a command.'],
    ['\n\n', true, 'The clipboard holds 2 lines. A shell may run each line as a command.'],
  ])('%j asks: %s', (text, asks, message) => {
    expect(needsPasteConfirmation(text, true)).toBe(asks);
    expect(pasteQuestion(text).message).toBe(message);
  });

  it('never asks for one line without a break, or when the setting is off', () => {
    expect(needsPasteConfirmation('ls -la', true)).toBe(false);
    expect(needsPasteConfirmation('a\nb', false)).toBe(false);
  });

  it('shows the first eight lines and an ellipsis line after them', () => {
    const text = Array.from({ length: 10 }, (_, i) => `line${i}`).join('\n');
    expect(pasteQuestion(text).detail).toBe(`${Array.from({ length: 8 }, (_, i) => `line${i}`).join('\n')}\n…`);
    expect(pasteQuestion('a\nb').detail).toBe('a\nb');
  });
});

describe('renderer', () => {
  it.each([
    ['dom', true, false, 'dom', 'Compatibility renderer chosen in Settings'],
    ['auto', true, true, 'dom', 'The GPU renderer failed in this terminal'],
    ['webgl', false, true, 'dom', 'The GPU renderer failed in this terminal'],
    ['webgl', false, false, 'webgl', ''],
    ['auto', true, false, 'webgl', ''],
    ['auto', false, false, 'dom', 'WebGL 2 is not available'],
  ] as const)('%s with WebGL 2 %s and failure %s → %s', (setting, gl, failed, renderer, reason) => {
    expect(chooseRenderer(setting, gl, failed)).toEqual({ renderer, reason });
  });

  it('sums up the renderers of the window', () => {
    expect(rendererSummary([], true)).toBe('No terminal is open in this window.');
    expect(
      rendererSummary(
        [
          { renderer: 'webgl', reason: '' },
          { renderer: 'dom', reason: 'WebGL 2 is not available' },
          { renderer: 'dom', reason: 'x' },
        ],
        false,
      ),
    ).toBe(
      'Open terminals in this window: 1 on the GPU renderer (WebGL), 2 on the compatibility renderer (DOM). WebGL 2 is not available. WebGL 2 is not available here.',
    );
    expect(rendererSummary([{ renderer: 'webgl', reason: '' }], true)).toBe(
      'Open terminals in this window: 1 on the GPU renderer (WebGL). WebGL 2 is available here.',
    );
  });
});

describe('clipboard writes from hosts', () => {
  it.each([
    ['c;?', { kind: 'ignore' }],
    ['c;', { kind: 'ignore' }],
    ['c', { kind: 'ignore' }],
    [`c;${btoa('hello')}`, { kind: 'write', text: 'hello' }],
    [`;${btoa(String.fromCharCode(0xc3, 0xa9))}`, { kind: 'write', text: 'é' }],
    ['c;!!notbase64', { kind: 'write', text: undefined }],
    [`c;${btoa(String.fromCharCode(0xff, 0xfe))}`, { kind: 'write', text: undefined }],
  ])('%s → %o', (data, want) => {
    expect(parseOsc52(data)).toEqual(want);
  });
});

describe('links', () => {
  it.each([
    ['https://example.com/a b', 'https://example.com/a%20b'],
    ['HTTP://Example.com', 'http://example.com/'],
    ['ftp://example.com/file', undefined],
    ['javascript:alert(1)', undefined],
    ['file:///etc/passwd', undefined],
    ['not a url', undefined],
  ])('%s opens as %s', (text, want) => {
    expect(acceptTerminalLink(text)).toBe(want);
  });
});

describe('flow control', () => {
  it('pauses once past 4 MiB and resumes once under 1 MiB', () => {
    const b = new Backlog();
    const chunk = 1024 * 1024;
    const pauses = [1, 2, 3, 4, 5].map(() => b.added(chunk));
    expect(pauses).toEqual([false, false, false, false, true]);
    const resumes = [1, 2, 3, 4, 5].map(() => b.processed(chunk));
    expect(resumes).toEqual([false, false, false, false, true]);
    expect(b.paused).toBe(false);
    expect(b.bytes).toBe(0);
  });

  it('does not pause at exactly 4 MiB', () => {
    const b = new Backlog();
    expect(b.added(4_194_304)).toBe(false);
    expect(b.added(1)).toBe(true);
    expect(b.added(10)).toBe(false);
  });
});

describe('state texts', () => {
  it.each([
    ['disk full', 2, 2100, 'Connection lost (disk full). Reconnecting in 3s · attempt 2'],
    ['', 1, 1000, 'Connection lost. Reconnecting in 1s · attempt 1'],
    ['eof', 4, 0, 'Connection lost (eof). Reconnecting… · attempt 4'],
  ])('reconnecting after %s, attempt %s, %s ms left', (reason, attempt, ms, want) => {
    expect(reconnectingText(reason, attempt, ms)).toBe(want);
  });

  it.each([
    ['the remote shell exited', 0, 'Session closed: the remote shell exited (exit status 0)'],
    ['', null, 'Session closed'],
    ['', 3, 'Session closed (exit status 3)'],
  ] as const)('closed for %j with status %s', (reason, status, want) => {
    expect(closedText(reason, status)).toBe(want);
  });

  it.each([
    [{ state: 'authenticating' }, 'connecting'],
    [{ state: 'reconnecting', attempt: 1, retryInMs: 0, reason: '' }, 'reconnecting'],
    [{ state: 'closed', reason: '', exitStatus: null }, 'idle'],
    [undefined, 'idle'],
  ] as const)('the dot of %o is %s', (state, word) => {
    expect(stateWord(state)).toBe(word);
  });
});

describe('profiles', () => {
  const p = (id: string, isDefault = false) => ({ ...defaultTerminalProfile, id, name: id, isDefault });

  it('uses the session profile, else the default, else the first, else the built-in', () => {
    expect(profileFor('b', [p('a', true), p('b')]).id).toBe('b');
    expect(profileFor('gone', [p('a'), p('b', true)]).id).toBe('b');
    expect(profileFor(null, [p('a'), p('b')]).id).toBe('a');
    expect(profileFor(null, []).name).toBe('Default');
  });

  it('clamps the scrollback and the line height for the emulator', () => {
    const o = profileToTerminalOptions({ ...defaultTerminalProfile, scrollback: 5_000_000, lineHeight: 0.5 });
    expect(o.scrollback).toBe(1_000_000);
    expect(o.lineHeight).toBe(1);
    expect(o.theme?.brightWhite).toBe('#ffffff');
    expect(o.theme?.cursorAccent).toBe('#000000');
  });

  it('leaves the emulator colour for an empty palette entry', () => {
    const palette = [...defaultTerminalProfile.palette];
    palette[1] = '';
    const o = profileToTerminalOptions({ ...defaultTerminalProfile, palette });
    expect(o.theme).not.toHaveProperty('red');
    expect(o.theme?.green).toBe('#0dbc79');
  });
});
