import { describe, expect, it } from 'vitest';

import type { Tree } from '../base/api/types';
import { initialTabsState, type TabsState } from '../terminal/tabs_store';
import type { SessionInfo, SessionState } from '../terminal/types';
import {
  captureLength,
  clipDisplayLabel,
  clipMatches,
  filterWords,
  fillPlaceholders,
  movedOrder,
  needsRunConfirmation,
  noTargetText,
  placeholderIntro,
  placeholderNames,
  reachText,
  resolveTargets,
  runConfirmation,
  sendOutcome,
  sudoBarVisible,
  tooLongText,
} from './clip_rules';
import type { Clip, TargetEntry } from './types';
import { sessionInfo } from '../test/session_info';

function clip(text: string, label: string | null = null): Clip {
  return { id: 'c', hostId: null, text, label, pinned: false, runOnSend: false, source: 'manual', sortOrder: 1, createdAt: 0, updatedAt: 0 };
}

function session(id: string, hostId: string | null, state: SessionState['state'] = 'connected', title = `t-${id}`): SessionInfo {
  return sessionInfo({ id, hostId, title, state: state === 'failed' ? { state, error: 'x' } : ({ state } as SessionState) });
}

describe('placeholders', () => {
  it('finds each name once, with or without spaces inside the braces', () => {
    const cases: Array<[string, string[]]> = [
      ['cd {{dir}} && ls {{ dir }}', ['dir']],
      ['{{a}} {{b.c}} {{a}} {{x-y_1}}', ['a', 'b.c', 'x-y_1']],
      ['no placeholders {dir} {{}} {{two words}}', []],
      ['{{ème}}', ['ème']],
    ];
    for (const [text, names] of cases) expect(placeholderNames(text), text).toEqual(names);
  });

  it('replaces every form of a named value and leaves names without a value alone', () => {
    expect(fillPlaceholders('cd {{dir}} && ls {{  dir }}; echo {{other}}', { dir: '/var/log' })).toBe('cd /var/log && ls /var/log; echo {{other}}');
    // A value is inserted as written, even when it looks like a replacement pattern.
    expect(fillPlaceholders('{{v}}', { v: '$& $1' })).toBe('$& $1');
  });

  it('words the dialog introduction by count', () => {
    expect(placeholderIntro('deploy', 1)).toBe('“deploy” has a placeholder. Type the value to send.');
    expect(placeholderIntro('deploy', 3)).toBe('“deploy” has 3 placeholders. Type the values to send.');
  });
});

describe('clipDisplayLabel', () => {
  const cases: Array<[Clip, string]> = [
    [clip('ls -la', 'List'), 'List'],
    [clip('  first line  \nsecond'), 'first line'],
    [clip('x'.repeat(48)), 'x'.repeat(48)],
    [clip('x'.repeat(49)), `${'x'.repeat(47)}…`],
    // Code points, not UTF-16 units: 49 emoji are cut to 47 whole ones.
    [clip('😀'.repeat(49)), `${'😀'.repeat(47)}…`],
    [clip('\r\nafter a blank first line'), ''],
  ];
  for (const [c, label] of cases) it(`labels ${JSON.stringify(c.text.slice(0, 20))}`, () => expect(clipDisplayLabel(c)).toBe(label));
});

describe('filter', () => {
  it('needs every word in the label or the text, ignoring case', () => {
    const c = clip('systemctl restart nginx', 'Web');
    expect(clipMatches(c, filterWords('  WEB  nginx '))).toBe(true);
    expect(clipMatches(c, filterWords('web apache'))).toBe(false);
    expect(clipMatches(c, filterWords(''))).toBe(true);
  });
});

describe('capture limit', () => {
  it('counts code points without trailing line breaks', () => {
    expect(captureLength('abc\r\n\n')).toBe(3);
    expect(captureLength('a\nb\n')).toBe(3);
    expect(captureLength('😀é')).toBe(2);
    expect(captureLength(`${'x'.repeat(16_384)}\r\n`)).toBe(16_384);
  });

  it('groups the digits of both numbers in the notice', () => {
    expect(tooLongText(16_385, 16_384)).toBe(
      `Copied. It was not added to Clips: ${(16_385).toLocaleString()} characters is over the ${(16_384).toLocaleString()}-character limit for clips.`,
    );
  });
});

describe('movedOrder', () => {
  const group = ['a', 'b', 'c'];
  const cases: Array<[string, string | null, 'before' | 'after', string[]]> = [
    ['c', 'a', 'before', ['c', 'a', 'b']],
    ['a', 'c', 'after', ['b', 'c', 'a']],
    ['a', 'b', 'after', ['b', 'a', 'c']],
    ['x', null, 'after', ['a', 'b', 'c', 'x']],
    ['x', null, 'before', ['x', 'a', 'b', 'c']],
    ['b', null, 'after', ['a', 'c', 'b']],
  ];
  for (const [moved, anchor, side, want] of cases) {
    it(`${moved} ${side} ${anchor ?? 'the end'}`, () => expect(movedOrder(group, moved, anchor, side)).toEqual(want));
  }
});

describe('send targets', () => {
  // Groups: ops > web, and db beside them. Hosts: h1 and h2 in web, h3 in db.
  const tree = {
    groups: [
      { id: 'ops', parentId: null, name: 'ops', sortOrder: 0 },
      { id: 'web', parentId: 'ops', name: 'web', sortOrder: 0 },
      { id: 'db', parentId: null, name: 'db', sortOrder: 1 },
    ],
    hosts: [
      { id: 'h1', groupId: 'web', name: 'web-1', address: 'a', port: 22 },
      { id: 'h2', groupId: 'web', name: 'web-2', address: 'b', port: 22 },
      { id: 'h3', groupId: 'db', name: 'db-1', address: 'c', port: 22 },
    ],
  } as unknown as Tree;

  // Tab s1 split into s1 | s2; tabs s3, s4 (quick) and s5 (not connected).
  function state(active = 's1'): TabsState {
    return {
      ...initialTabsState(),
      tabs: [
        {
          sessionId: 's1',
          title: 'tab one',
          focus: 's1',
          layout: { kind: 'split', id: 'x', dir: 'horizontal', ratio: 0.5, a: { kind: 'leaf', session: 's1' }, b: { kind: 'leaf', session: 's2' } },
        },
        { sessionId: 's3', title: 'db' },
        { sessionId: 's4', title: 'quick' },
        { sessionId: 's5', title: 'web again' },
      ],
      activeId: active,
      sessions: {
        s1: session('s1', 'h1'),
        s2: session('s2', 'h2'),
        s3: session('s3', 'h3'),
        s4: session('s4', null),
        s5: session('s5', 'h1', 'reconnecting'),
      },
    };
  }

  const ids = (entries: TargetEntry[]) => entries.map((e) => e.sessionId);

  it('resolves each kind of target to the window panes it reaches', () => {
    expect(ids(resolveTargets({ kind: 'active' }, state(), tree))).toEqual(['s1']);
    expect(ids(resolveTargets({ kind: 'host' }, state(), tree))).toEqual(['s1', 's5']);
    expect(ids(resolveTargets({ kind: 'host' }, state('s4'), tree))).toEqual([]);
    expect(ids(resolveTargets({ kind: 'tabs', ids: ['s4', 's2', 'gone'] }, state(), tree))).toEqual(['s2', 's4']);
    expect(ids(resolveTargets({ kind: 'group', groupId: 'ops' }, state(), tree))).toEqual(['s1', 's2', 's5']);
    expect(ids(resolveTargets({ kind: 'group', groupId: 'db' }, state(), tree))).toEqual(['s3']);
    expect(ids(resolveTargets({ kind: 'active' }, initialTabsState(), tree))).toEqual([]);
  });

  it('keys quick connections by address and marks unconnected panes', () => {
    const [quick] = resolveTargets({ kind: 'tabs', ids: ['s4'] }, state(), tree);
    expect(quick).toMatchObject({ hostKey: 'quick:root@10.0.0.9:22', hostId: null, connected: true });
    const [later] = resolveTargets({ kind: 'tabs', ids: ['s5'] }, state(), tree);
    expect(later).toMatchObject({ hostKey: 'host:h1', connected: false });
  });

  it('asks before running on more than one host only', () => {
    const sameHost = resolveTargets({ kind: 'host' }, state(), tree);
    const twoHosts = resolveTargets({ kind: 'group', groupId: 'ops' }, state(), tree);
    expect(needsRunConfirmation(true, sameHost)).toBe(false);
    expect(needsRunConfirmation(true, twoHosts)).toBe(true);
    expect(needsRunConfirmation(false, twoHosts)).toBe(false);
    expect(reachText(sameHost)).toBe('2 terminals');
    expect(reachText(twoHosts)).toBe('3 terminals on 2 hosts');
    expect(reachText(sameHost.slice(0, 1))).toBe('1 terminal');
    expect(reachText([])).toBe('no terminal');
  });

  it('lists every target and the text in the confirmation', () => {
    const entries = resolveTargets({ kind: 'group', groupId: 'ops' }, state(), tree);
    expect(runConfirmation('restart', 'systemctl restart nginx', entries)).toEqual({
      title: 'Run on several hosts?',
      message: '“restart” will run (followed by Enter) in 3 terminals on 2 hosts:',
      detail: 't-s1\nt-s2\nt-s5  (not connected; skipped)\n\nsystemctl restart nginx',
      confirm: 'Run on 2 hosts',
    });
  });

  it('says which target matched nothing', () => {
    expect(noTargetText('active')).toBe('Open a terminal tab to send to.');
    expect(noTargetText('host')).toBe('No open terminal matches every tab of this host.');
    expect(noTargetText('tabs')).toBe('No open terminal matches the chosen tabs.');
    expect(noTargetText('group')).toBe('No open terminal matches the host group.');
  });
});

describe('sendOutcome', () => {
  const entry = (id: string): TargetEntry => ({ sessionId: id, title: `T${id}`, hostId: null, hostKey: `host:${id}`, connected: true });
  const cases: Array<[string, TargetEntry[], string[], Array<{ sessionId: string; reason: string }>, ReturnType<typeof sendOutcome>]> = [
    ['one terminal, sent', [entry('1')], ['1'], [], null],
    ['two terminals, sent', [entry('1'), entry('2')], ['1', '2'], [], { kind: 'success', message: 'Sent to 2 terminals.' }],
    [
      'partly skipped',
      [entry('1'), entry('2'), entry('3')],
      ['1'],
      [
        { sessionId: '2', reason: 'not connected' },
        { sessionId: 'gone', reason: 'session closed' },
      ],
      { kind: 'error', message: 'Sent to 1 of 3 terminals. Skipped T2: not connected; terminal: session closed.' },
    ],
    ['nothing sent', [entry('1')], [], [{ sessionId: '1', reason: 'not connected' }], { kind: 'error', message: 'Not sent. T1: not connected.' }],
  ];
  for (const [name, entries, sent, skipped, want] of cases) it(name, () => expect(sendOutcome(entries, sent, skipped)).toEqual(want));
});

describe('sudo bar', () => {
  it('shows only while offered, assisted and connected', () => {
    const on = session('s', 'h');
    const cases: Array<[boolean, unknown, SessionInfo | undefined, boolean]> = [
      [true, true, on, true],
      [true, undefined, on, true],
      [false, true, on, false],
      [true, false, on, false],
      [true, true, session('s', 'h', 'reconnecting'), false],
      [true, true, undefined, false],
    ];
    for (const [offered, assist, info, want] of cases) expect(sudoBarVisible(offered, assist, info)).toBe(want);
  });
});
