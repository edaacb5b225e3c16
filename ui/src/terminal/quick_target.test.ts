import { describe, expect, it } from 'vitest';

import { parseQuickTarget, quickTabTitle, quickTargetLabel } from './quick_target';

describe('quick targets', () => {
  it.each([
    ['ops@[fe80::1]:2222', 'ops', 'fe80::1', 2222],
    ['ops@fe80::1', 'ops', 'fe80::1', 22],
    ['  root@web1:2200 ', 'root', 'web1', 2200],
    ['a@b@c', 'a', 'b@c', 22],
    ['ops@[::1]', 'ops', '::1', 22],
  ])('%s parses', (text, username, address, port) => {
    expect(parseQuickTarget(text)).toEqual({ kind: 'quick', username, address, port, credentialId: null });
  });

  it.each(['@web1', 'ops@', 'ops@web1:0', 'ops@web1:70000', 'ops@web1:x', 'o ps@web1', 'ops@[fe80::1', 'ops@[]:22', 'web1'])(
    '%s is refused',
    (text) => {
      expect(parseQuickTarget(text)).toBeUndefined();
    },
  );

  it('labels the port only when it is not 22', () => {
    expect(quickTargetLabel(parseQuickTarget('u@h')!)).toBe('u@h');
    expect(quickTargetLabel(parseQuickTarget('u@h:2222')!)).toBe('u@h:2222');
  });

  it('titles the tab without the port', () => {
    expect(quickTabTitle(parseQuickTarget('u@h:2222')!)).toBe('u@h');
  });
});
