import { describe, expect, it } from 'vitest';

import {
  addTag,
  checkAccount,
  checkConnection,
  digitsOnly,
  draftSecret,
  dropEditedErrors,
  emptyDraft,
  hostInput,
  keyToCheck,
  newHostForm,
  COLOUR_NAMES,
  COLOURS,
} from './validation';

describe('host connection checks', () => {
  it.each([
    [' 10.0.0.5 ', '22', {}],
    ['', '22', { address: 'Enter a host name or IP address.' }],
    ['   ', '22', { address: 'Enter a host name or IP address.' }],
    ['10.0.0.5 x', '22', { address: 'The address cannot contain spaces.' }],
    ['h', '0', { port: 'Use a port between 1 and 65535.' }],
    ['h', '65536', { port: 'Use a port between 1 and 65535.' }],
    ['h', '65535', {}],
    ['h', '', { port: 'Use a port between 1 and 65535.' }],
  ])('address "%s" port "%s"', (address, port, errors) => {
    expect(checkConnection({ name: '', address, port })).toEqual(errors);
  });

  const both = { address: 'The address cannot contain spaces.', port: 'Use a port between 1 and 65535.' };
  it.each([
    ['editing the address', { address: '10.0.0.5' }, { port: both.port }],
    ['editing the port', { port: '22' }, { address: both.address }],
    ['editing the name', { name: 'web' }, both],
    ['editing both', { address: 'a', port: '1' }, {}],
  ])('drops only the error of the field the user edits: %s', (_, change, left) => {
    expect(dropEditedErrors(both, change)).toEqual(left);
  });

  it('keeps the same error object when nothing is dropped, so the form does not redraw', () => {
    const errors = { port: 'Use a port between 1 and 65535.' };
    expect(dropEditedErrors(errors, { address: 'x' })).toBe(errors);
  });

  it('keeps only the digits typed into the port', () => {
    expect(digitsOnly('22a')).toBe('22');
  });

  it('names an unnamed host after its trimmed address and cleans the record', () => {
    const form = {
      ...newHostForm('g1'),
      address: ' 10.0.0.5 ',
      username: '  ',
      startDirectory: ' /srv ',
      notes: 'line\r\nnext  \n\n',
      serviceLinks: [
        { label: ' ', url: ' https://app.lan ' },
        { label: 'blank', url: '  ' },
      ],
    };
    const input = hostInput(form, null);
    expect(input).toMatchObject({
      groupId: 'g1',
      name: '10.0.0.5',
      address: '10.0.0.5',
      port: 22,
      overrides: { username: null, credentialId: null },
      startDirectory: '/srv',
      notes: 'line\nnext',
      serviceLinks: [{ label: 'https://app.lan', url: 'https://app.lan' }],
      icon: null,
    });
  });
});

describe('credential form', () => {
  const draft = (change: object) => ({ ...emptyDraft(), ...change });
  it.each([
    [draft({}), { error: 'Enter the password.' }],
    [draft({ password: 'pw' }), { secret: { kind: 'password', password: 'pw' } }],
    [draft({ kind: 'privateKey', keyText: '  ' }), { error: 'Paste the private key.' }],
    [
      draft({ kind: 'privateKey', keyText: 'KEY', passphrase: '' }),
      { secret: { kind: 'privateKey', keyText: 'KEY', passphrase: null, certificate: null } },
    ],
    [draft({ kind: 'privateKey', keySource: 'file' }), { error: 'Choose the key file to import.' }],
    [
      draft({ kind: 'privateKey', keySource: 'file', importPath: '/k', passphrase: 'p' }),
      { secret: { kind: 'privateKeyFromFile', path: '/k', passphrase: 'p', certificatePath: null } },
    ],
    [draft({ kind: 'keyFile', keyFilePath: ' ' }), { error: 'Enter the path to the key file.' }],
    [
      draft({ kind: 'keyFile', keyFilePath: ' ~/.ssh/id_ed25519 ' }),
      { secret: { kind: 'keyFile', path: '~/.ssh/id_ed25519', passphrase: null, certificatePath: null } },
    ],
    [draft({ kind: 'agent' }), { secret: { kind: 'agent', fingerprint: null } }],
  ])('%o gives %o', (form, result) => {
    expect(draftSecret(form)).toEqual(result);
  });

  // Which new credentials the engine reads before the Authentication step is left.
  it.each([
    ['new', draft({ kind: 'privateKey', keyText: 'KEY' }), true],
    ['new', draft({ kind: 'privateKey', keySource: 'file', importPath: '/k' }), true],
    ['new', draft({ kind: 'keyFile', keyFilePath: '/k' }), true],
    ['new', draft({ kind: 'privateKey', keyText: ' ' }), false],
    ['new', draft({ kind: 'password', password: 'pw' }), false],
    ['new', draft({ kind: 'agent' }), false],
    ['saved', draft({ kind: 'privateKey', keyText: 'KEY' }), false],
    ['inherit', draft({ kind: 'keyFile', keyFilePath: '/k' }), false],
  ] as const)('%s credential %o is checked first: %s', (authMode, form, checked) => {
    expect(keyToCheck({ authMode, draft: form })).toBe(checked);
  });
});

describe('colour choices', () => {
  it('each has a name to be announced by, not its code', () => {
    for (const c of COLOURS) expect(COLOUR_NAMES[c]).toMatch(/^[A-Z][a-z]+$/);
    expect(new Set(COLOURS.map((c) => COLOUR_NAMES[c])).size).toBe(COLOURS.length);
  });
});

describe('accounts and tags', () => {
  it.each([
    ['', 'root', { label: 'Enter a label, for example admin.' }],
    ['admin', ' ', { username: 'Enter the username to log in with.' }],
    ['admin', 'root', {}],
  ])('label "%s" username "%s"', (label, username, errors) => {
    expect(checkAccount(label, username)).toEqual(errors);
  });

  it.each([
    [['a'], 'b,', ['a', 'b']],
    [['a'], ' a ', ['a']],
    [['a'], ' , ', ['a']],
  ])('%o plus "%s" is %o', (tags, typed, result) => {
    expect(addTag(tags, typed)).toEqual(result);
  });
});
