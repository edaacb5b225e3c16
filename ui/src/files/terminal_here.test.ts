import { describe, expect, it } from 'vitest';

import { cdCommand } from './terminal_here';

describe('cd to a folder from a host', () => {
  it.each([
    ["/srv/it's", "cd -- '/srv/it'\\''s'\r"],
    ['/tmp/$(reboot)', "cd -- '/tmp/$(reboot)'\r"],
    ['/a b/`x`', "cd -- '/a b/`x`'\r"],
  ])('quotes %s for the shell', (folder, command) => {
    expect(cdCommand(folder)).toBe(command);
  });

  it.each(['/tmp/a\nrm -rf ~', '/tmp/\u001b[31m', '/tmp/\rx', '/tmp/\u009b'])('refuses a control character in %j', (folder) => {
    expect(cdCommand(folder)).toBeNull();
  });
});
