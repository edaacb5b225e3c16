// Paths and the list's formatting: POSIX paths on both sides (this
// computer runs Linux), sizes, times and permission letters.

import { formatBytes } from '../base/bytes';

export function joinPath(folder: string, name: string): string {
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

export function parentPath(path: string): string | null {
  const trimmed = path.replace(/\/+$/, '');
  if (trimmed === '') return null;
  const cut = trimmed.lastIndexOf('/');
  if (cut < 0) return null;
  return cut === 0 ? '/' : trimmed.slice(0, cut);
}

// The last part of a path (a host's path may be a Windows one), for
// messages and labels; a root is its own name.
export function lastPart(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  return trimmed.slice(Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\')) + 1) || path;
}

// The root and each part, with the folder each opens.
export function breadcrumbs(path: string): Array<{ label: string; path: string }> {
  const out = [{ label: '/', path: '/' }];
  let at = '';
  for (const part of path.split('/').filter((p) => p !== '')) {
    at = `${at}/${part}`;
    out.push({ label: part, path: at });
  }
  return out;
}

// Sizes read as everywhere else in the program.
export const formatSize = formatBytes;

export function formatTime(seconds: number | null): string {
  if (seconds === null) return '';
  const d = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// rwxr-xr-x, with s/S for the set-user and set-group ids and t/T for the
// sticky bit.
export function permissionLetters(mode: number | null): string {
  if (mode === null) return '';
  const triple = (bits: number, special: boolean, mark: string) => {
    const x = (bits & 1) !== 0;
    const exec = special ? (x ? mark : mark.toUpperCase()) : x ? 'x' : '-';
    return `${bits & 4 ? 'r' : '-'}${bits & 2 ? 'w' : '-'}${exec}`;
  };
  return (
    triple((mode >> 6) & 7, (mode & 0o4000) !== 0, 's') +
    triple((mode >> 3) & 7, (mode & 0o2000) !== 0, 's') +
    triple(mode & 7, (mode & 0o1000) !== 0, 't')
  );
}

export function ownerText(owner: string | null, group: string | null, uid: number | null, gid: number | null): string {
  const o = owner ?? (uid === null ? '' : String(uid));
  const g = group ?? (gid === null ? '' : String(gid));
  return g === '' || g === o ? o : `${o}:${g}`;
}

// A name that the interface sends on: no separators, no control characters.
export function nameProblem(name: string): string | null {
  if (/[/\\]/.test(name)) return 'A name cannot contain / or \\.';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(name)) return 'A name cannot contain control characters.';
  return null;
}
