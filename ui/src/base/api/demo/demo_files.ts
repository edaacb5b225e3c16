// The demo's file trees: a POSIX tree per host, built on first use, and
// one for "this computer", a Linux desktop's. Every file is a name and a
// size; there are no contents.

interface Node {
  dir: boolean;
  size: number;
  modified: number;
  mode: number;
}

const DAY = 86_400_000;
const BASE_TIME = Date.UTC(2026, 10, 2, 9, 30);

function posixSeed(user: string): Record<string, number | null> {
  const home = user === 'root' ? '/root' : `/home/${user}`;
  // null: a folder; a number: a file of that size.
  return {
    '/etc': null,
    '/etc/hostname': 12,
    '/etc/nginx': null,
    '/etc/nginx/nginx.conf': 2_480,
    '/etc/ssh': null,
    '/etc/ssh/sshd_config': 3_250,
    '/var': null,
    '/var/log': null,
    '/var/log/syslog': 1_204_332,
    '/var/log/auth.log': 88_120,
    '/tmp': null,
    '/root': null,
    '/home': null,
    [home]: null,
    [`${home}/.bashrc`]: 3_771,
    [`${home}/.ssh`]: null,
    [`${home}/.ssh/authorized_keys`]: 402,
    [`${home}/deploy.sh`]: 1_024,
    [`${home}/notes.md`]: 640,
    [`${home}/releases`]: null,
    [`${home}/releases/app-1.4.2.tar.gz`]: 18_350_112,
  };
}

const LOCAL_HOME = '/home/demo';

const LOCAL_SEED: Record<string, number | null> = {
  '/home': null,
  [LOCAL_HOME]: null,
  [`${LOCAL_HOME}/Documents`]: null,
  [`${LOCAL_HOME}/Documents/runbook.txt`]: 5_120,
  [`${LOCAL_HOME}/Downloads`]: null,
  [`${LOCAL_HOME}/Downloads/backup-2026-12-01.qorbak`]: 734_003,
  [`${LOCAL_HOME}/Projects`]: null,
  [`${LOCAL_HOME}/Projects/site`]: null,
  [`${LOCAL_HOME}/Projects/site/index.html`]: 2_200,
  '/tmp': null,
};

export interface DemoFsEntry {
  name: string;
  path: string;
  kind: 'file' | 'dir';
  linkToDir: boolean;
  size: number;
  modified: number;
  mode: number | null;
  uid: number | null;
  gid: number | null;
  owner: string | null;
  group: string | null;
  hidden: boolean;
}

class Tree {
  readonly nodes = new Map<string, Node>();

  constructor(
    seed: Record<string, number | null>,
    readonly user: string,
  ) {
    let i = 0;
    for (const [path, size] of Object.entries(seed)) {
      this.nodes.set(path, { dir: size === null, size: size ?? 4096, modified: BASE_TIME - (i++ % 9) * DAY, mode: size === null ? 0o755 : 0o644 });
    }
  }

  parentOf(path: string): string | null {
    const at = path.lastIndexOf('/');
    return path === '/' ? null : at <= 0 ? '/' : path.slice(0, at);
  }

  join(folder: string, name: string): string {
    return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
  }

  isFolder(path: string): boolean {
    return path === '/' || this.nodes.get(path)?.dir === true;
  }

  children(path: string): string[] {
    return [...this.nodes.keys()].filter((p) => p !== path && this.parentOf(p) === path).sort();
  }
}

export class DemoFiles {
  private readonly hosts = new Map<string, Tree>();
  private readonly local = new Tree(LOCAL_SEED, 'demo');

  // A host's tree, with a home folder for every login that has used it.
  private hostTree(host: string, user?: string): Tree {
    let tree = this.hosts.get(host);
    if (!tree) this.hosts.set(host, (tree = new Tree(posixSeed(user ?? 'ops'), user ?? 'ops')));
    else if (user !== undefined && !tree.isFolder(user === 'root' ? '/root' : `/home/${user}`)) {
      const home = user === 'root' ? '/root' : `/home/${user}`;
      for (const [path, size] of Object.entries(posixSeed(user))) {
        if ((path === home || path.startsWith(`${home}/`)) && !tree.nodes.has(path)) {
          tree.nodes.set(path, { dir: size === null, size: size ?? 4096, modified: BASE_TIME, mode: size === null ? 0o755 : 0o644 });
        }
      }
    }
    return tree;
  }

  // A tree for an SFTP session ("sftp") or this computer (null).
  tree(host: string | null, user?: string): Tree {
    return host === null ? this.local : this.hostTree(host, user);
  }

  home(host: string | null, user = 'ops'): string {
    if (host === null) return LOCAL_HOME;
    this.hostTree(host, user);
    return user === 'root' ? '/root' : `/home/${user}`;
  }

  isFolder(host: string, path: string): boolean {
    return this.hostTree(host).isFolder(path);
  }

  names(host: string, path: string): string[] {
    const t = this.hostTree(host);
    return t.children(path).map((p) => p.slice(p.lastIndexOf('/') + 1));
  }

  private entry(t: Tree, path: string): DemoFsEntry {
    const n = t.nodes.get(path)!;
    const name = path.slice(path.lastIndexOf('/') + 1);
    return {
      name,
      path,
      kind: n.dir ? 'dir' : 'file',
      linkToDir: false,
      size: n.dir ? 0 : n.size,
      modified: n.modified,
      mode: n.mode,
      uid: 1000,
      gid: 1000,
      owner: t.user,
      group: t.user,
      hidden: name.startsWith('.'),
    };
  }

  list(host: string | null, path: string): { path: string; parent: string | null; entries: DemoFsEntry[] } {
    const t = this.tree(host);
    if (!t.isFolder(path)) throw { code: 'notFound', message: `not found: ${path}` };
    return { path, parent: t.parentOf(path), entries: t.children(path).map((p) => this.entry(t, p)) };
  }

  stat(host: string | null, path: string): DemoFsEntry {
    const t = this.tree(host);
    if (!t.nodes.has(path)) throw { code: 'notFound', message: `not found: ${path}` };
    return this.entry(t, path);
  }

  create(host: string | null, path: string, dir: boolean, size = 0): void {
    const t = this.tree(host);
    const parent = t.parentOf(path);
    if (t.nodes.has(path)) throw { code: 'invalidInput', message: `already exists: ${path}` };
    if (parent === null || !t.isFolder(parent)) throw { code: 'notFound', message: `not found: ${parent ?? path}` };
    t.nodes.set(path, { dir, size, modified: Date.now(), mode: dir ? 0o755 : 0o644 });
  }

  rename(host: string | null, from: string, to: string): void {
    const t = this.tree(host);
    if (!t.nodes.has(from)) throw { code: 'notFound', message: `not found: ${from}` };
    for (const [p, n] of [...t.nodes]) {
      if (p === from || p.startsWith(`${from}/`)) {
        t.nodes.delete(p);
        t.nodes.set(to + p.slice(from.length), n);
      }
    }
  }

  remove(host: string | null, paths: string[]): void {
    const t = this.tree(host);
    for (const path of paths) for (const p of [...t.nodes.keys()]) if (p === path || p.startsWith(`${path}/`)) t.nodes.delete(p);
  }

  chmod(host: string | null, path: string, mode: number): void {
    const n = this.tree(host).nodes.get(path);
    if (!n) throw { code: 'notFound', message: `not found: ${path}` };
    n.mode = mode;
  }

  join(host: string | null, folder: string, name: string): string {
    return this.tree(host).join(folder, name);
  }
}
