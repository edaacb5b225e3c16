import { describe, expect, it } from 'vitest';

import { deleteCredentialText } from './credentials_page';

describe('the Credentials page', () => {
  it.each([
    [0, 'Delete "db"? It is not used by any host, group or account.'],
    [1, '"db" is used by 1 host, group or account. They will be left without a credential and ask for a password when connecting.'],
    [3, '"db" is used by 3 hosts, groups or accounts. They will be left without a credential and ask for a password when connecting.'],
  ])('deleting a credential used %s times', (used, text) => {
    expect(deleteCredentialText('db', used)).toBe(text);
  });
});
