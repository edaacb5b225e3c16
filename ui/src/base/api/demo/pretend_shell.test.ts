// The pretend shell's commands, line editing and nested shells, on a
// stand-in of the session around it.

import { describe, expect, it } from 'vitest';

import { DemoFiles } from './demo_files';
import { PretendShell } from './pretend_shell';

function shell(hostName = 'web-1', plain = false) {
  let out = '';
  const seen = { exits: 0, drops: 0, sudo: 0, bracketed: [] as boolean[], cwd: [] as string[] };
  const sh = new PretendShell(
    {
      hostName,
      files: new DemoFiles(),
      hostNames: () => [hostName],
      write: (t) => (out += t),
      exit: () => (seen.exits += 1),
      drop: () => (seen.drops += 1),
      cwdChanged: (p) => seen.cwd.push(p),
      setBracketedPaste: (on) => seen.bracketed.push(on),
      sudoAsked: () => (seen.sudo += 1),
    },
    'deploy',
    plain,
  );
  sh.start();
  const plainText = () => out.replace(/\x1b\[[0-9;?]*[A-Za-z]/g, '');
  return {
    sh,
    seen,
    // What the terminal shows after typing `keys`.
    type(keys: string) {
      out = '';
      sh.input(keys);
      return plainText();
    },
  };
}

describe('the pretend shell', () => {
  it.each([
    ['whoami\r', 'deploy'],
    ['hostname\r', 'web-1'],
    ['echo a  b\r', 'a b'],
    ['pwd\r', '/home/deploy'],
    ['cd /nowhere\r', 'cd: /nowhere: No such file or directory'],
    ['frobnicate\r', 'frobnicate: command not found'],
    // A backspace takes back the last letter.
    ['whoamx\x7fi\r', 'deploy'],
    // The pasted text arrives whole, without its brackets.
    ['\x1b[200~echo pasted\x1b[201~\r', 'pasted'],
  ])('%j answers %j', (keys, answer) => {
    expect(shell().type(keys).split('\r\n')).toContain(answer);
  });

  it('follows cd in its prompt and reports the folder', () => {
    const s = shell();
    expect(s.type('cd /etc\r')).toContain('deploy@web-1:/etc$ ');
    expect(s.seen.cwd).toEqual(['/etc']);
    expect(s.type('cd\r')).toContain('deploy@web-1:~$ ');
  });

  it('nests a root shell and a hop, and exit leaves them one by one before ending the session', () => {
    const s = shell();
    expect(s.type('sudo -i\r')).toContain('root@web-1:~# ');
    expect(s.type('ssh db-primary\r')).toContain('root@db-primary:~# ');
    expect(s.type('exit\r')).toContain('root@web-1:~# ');
    expect(s.type('exit\r')).toContain('deploy@web-1:~$ ');
    expect(s.seen.exits).toBe(0);
    expect(s.type('exit\r')).toContain('logout');
    expect(s.seen.exits).toBe(1);
  });

  it('asks sudo for a password, refuses "wrong" and an empty one, and never echoes it', () => {
    const s = shell();
    expect(s.type('sudo apt update\r')).toContain('[sudo] password for deploy: ');
    expect(s.seen.sudo).toBe(1);
    expect(s.type('wrong\r')).toContain('Sorry, try again.');
    expect(s.type('\r')).toContain('Sorry, try again.');
    const last = s.type('sesame\r');
    expect(last).not.toContain('sesame');
    expect(last).toContain('(ran as root) apt update');
    expect(s.seen.sudo).toBe(3);
  });

  it.each([
    ['web-1', false, [true]],
    ['lab-pi-kitchen', true, [false]],
  ])('on %s starts with bracketed paste %s', (host, plain, bracketed) => {
    expect(shell(host, plain).seen.bracketed).toEqual(bracketed);
  });

  it('runs a full-screen program until q', () => {
    const s = shell();
    expect(s.type('top\r')).toContain('top (demo)');
    expect(s.type('whoami\r')).toBe('');
    expect(s.type('q')).toContain('deploy@web-1:~$ ');
  });
});
