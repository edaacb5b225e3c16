import { describe, expect, it } from 'vitest';

import { errorMessage, formMessage, isApiError } from './errors';

describe('isApiError', () => {
  it.each([
    [{ code: 'locked', message: 'the vault is locked' }, true],
    [{ code: 'x', message: undefined }, true],
    [Object.assign(new Error('boom'), { code: 'E' }), true],
    [{ code: 'locked' }, false],
    [{ message: 'no code' }, false],
    ['command api not found', false],
    [null, false],
    [undefined, false],
    [new Error('plain'), false],
  ])('%o → %s', (value, expected) => {
    expect(isApiError(value)).toBe(expected);
  });
});

describe('errorMessage', () => {
  it.each([
    [{ code: 'wrongPassword', message: 'wrong password' }, 'wrong password'],
    [new Error('unexpected response tree for vaultStatus'), 'unexpected response tree for vaultStatus'],
    ['command window_focus missing required key label', 'command window_focus missing required key label'],
    [42, '42'],
    [null, 'null'],
    [{ reason: 'other' }, '[object Object]'],
  ])('%o → %s', (value, expected) => {
    expect(errorMessage(value)).toBe(expected);
  });
});

describe('formMessage', () => {
  it('words engine refusals for a form', () => {
    expect(formMessage('there is already an account labelled "admin" here')).toBe(
      'There is already an account labelled "admin" here.',
    );
    expect(formMessage('Done.')).toBe('Done.');
  });
});
