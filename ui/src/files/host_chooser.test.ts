// The pane's host chooser lists the hosts by name, whatever their order in
// the tree, and finds them by name, address or tag.

import { describe, expect, it } from 'vitest';

import type { Host } from '../base/api/types';
import { matchingHosts } from './host_chooser';

const host = (name: string, address: string, tags: string[] = []) => ({ id: name, name, address, tags }) as unknown as Host;
const HOSTS = [host('web-10', '10.0.0.10', ['prod']), host('db', '10.0.0.5'), host('Web-2', '10.0.0.2', ['prod']), host('app', '192.168.1.4')];

describe('the host chooser', () => {
  it.each([
    ['nothing typed', '', ['app', 'db', 'Web-2', 'web-10']],
    ['a tag', 'PROD', ['Web-2', 'web-10']],
    ['an address', '10.0.0', ['db', 'Web-2', 'web-10']],
    ['no match', 'mail', []],
  ])('lists the hosts by name for %s', (_name, filter, names) => {
    expect(matchingHosts(HOSTS, filter).map((h) => h.name)).toEqual(names);
  });
});
