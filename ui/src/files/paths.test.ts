import { describe, expect, it } from 'vitest';

import { breadcrumbs, formatSize, lastPart, nameProblem, ownerText, parentPath, permissionLetters } from './paths';

describe('file pane paths and formats', () => {
  it('finds parents and breadcrumbs of POSIX paths', () => {
    expect(parentPath('/home/ann/')).toBe('/home');
    expect(parentPath('/home')).toBe('/');
    expect(parentPath('/')).toBeNull();
    expect(breadcrumbs('/home/ann').map((b) => b.path)).toEqual(['/', '/home', '/home/ann']);
  });

  it('formats sizes in powers of 1,024 with one decimal below 100', () => {
    expect(formatSize(1023)).toBe('1023 B');
    expect(formatSize(1536)).toBe('1.5 KiB');
    expect(formatSize(200 * 1024 * 1024)).toBe('200 MiB');
  });

  it.each([
    [0o755, 'rwxr-xr-x'],
    [0o4755, 'rwsr-xr-x'],
    [0o4644, 'rwSr--r--'],
    [0o1777, 'rwxrwxrwt'],
    [0o2640, 'rw-r-S---'],
  ])('writes mode %o as %s', (mode, letters) => {
    expect(permissionLetters(mode)).toBe(letters);
  });

  it('shows the owner alone when the group is the same', () => {
    expect(ownerText('ann', 'ann', 1000, 1000)).toBe('ann');
    expect(ownerText(null, null, 0, 4)).toBe('0:4');
  });

  it('refuses separators and control characters in names', () => {
    expect(nameProblem('a/b')).toBe('A name cannot contain / or \\.');
    expect(nameProblem('a\nb')).not.toBeNull();
    expect(nameProblem("it's")).toBeNull();
  });
});

describe('the last part of a path', () => {
  it.each([
    ['/srv/www/notes.txt', 'notes.txt'],
    ['/etc/nginx/', 'nginx'],
    ['/C:/Users/me/a b.txt', 'a b.txt'],
    ['C:\\Users\\me\\x.ini', 'x.ini'],
    ['/', '/'],
  ])('%s is called %s', (path, name) => {
    expect(lastPart(path)).toBe(name);
  });
});
