import { describe, expect, it } from 'vitest';

import { shortFingerprint } from './known_hosts_page';

describe('fingerprints in tables', () => {
  it.each([
    ['SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s', 'SHA256:uNiVztksCs…Cvj3tD2s'],
    ['MD5:16:27:ac:a5:76:28:2d:36:63:1b:56:4d:eb:df:a6:48', 'MD5:16:27:ac:a…df:a6:48'],
    ['SHA256:short', 'SHA256:short'],
    ['no-prefix-but-a-rather-long-value-here', 'no-prefix-…lue-here'],
  ])('%s is shown as %s', (full, shown) => {
    expect(shortFingerprint(full)).toBe(shown);
  });
});
