import { describe, expect, it } from 'vitest';

import { questionLabel } from './prompt_dialogs';
import { mayShow, type PromptRequest, refusal } from './prompt_store';

const view = (change: object = {}) => ({
  label: 'main',
  isMain: true,
  multiWindow: true,
  ownSessions: new Set<string>(),
  windows: ['main', 'session-1'],
  heldElsewhere: new Set<string>(['s-held']),
  ...change,
});
const req = (change: Partial<PromptRequest>): PromptRequest => ({ id: 'p', kind: { kind: 'password' }, ...change });

describe('which window shows a prompt', () => {
  it.each([
    ['a session held by another window, in main', req({ sessionId: 's-held' }), view(), false],
    ['a session no window holds, in main', req({ sessionId: 's-free' }), view(), true],
    ['a session this detached window holds', req({ sessionId: 's1' }), view({ isMain: false, label: 'session-1', ownSessions: new Set(['s1']) }), true],
    ['an origin naming an open detached window, in main', req({ origin: 'session-1' }), view(), false],
    ['an origin naming an open detached window, there', req({ origin: 'session-1' }), view({ isMain: false, label: 'session-1' }), true],
    ['an origin naming a closed window, in main', req({ origin: 'session-9' }), view(), true],
    ['any origin on a one-window platform', req({ origin: 'session-1' }), view({ multiWindow: false }), true],
    ['neither, in main', req({}), view(), true],
    ['neither, in a detached window', req({}), view({ isMain: false, label: 'session-1' }), false],
  ])('%s: %s', (_what, request, v, shown) => {
    expect(mayShow(request, v)).toBe(shown);
  });
});

describe('answers', () => {
  it.each([
    ['hostKeyUnknown', { kind: 'hostKey', accept: false }],
    ['hostKeyChanged', { kind: 'hostKey', accept: false }],
    ['password', { kind: 'secret', value: null }],
    ['keyPassphrase', { kind: 'secret', value: null }],
    ['sudoPassword', { kind: 'secret', value: null }],
    ['keyboardInteractive', { kind: 'keyboardInteractive', responses: null }],
    ['fileConflict', { kind: 'conflict', action: 'cancel', applyToAll: false }],
  ])('closing a %s prompt refuses with %o', (kind, response) => {
    expect(refusal(kind)).toEqual(response);
  });

  it.each([
    ['Password: ', 1, 'Password'],
    ['  ', 2, 'Response 2'],
    ['One-time code', 1, 'One-time code'],
  ])('question "%s" is labelled %s', (prompt, n, label) => {
    expect(questionLabel(prompt, n)).toBe(label);
  });
});
