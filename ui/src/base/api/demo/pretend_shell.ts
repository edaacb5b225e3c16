// The pretend shell of a demo terminal: a prompt, line editing and a
// handful of commands with canned answers. Nothing runs anywhere; every
// answer is made up here.

import type { DemoFiles } from './demo_files';

const ESC = '\x1b';
const RESET = `${ESC}[0m`;

export interface ShellHost {
  // What the shell writes to the terminal.
  write(text: string): void;
  // Ends the session as the remote shell would by exiting.
  exit(): void;
  // A dropped connection that the engine reconnects.
  drop(): void;
  // The working folder, once shell integration reports it.
  cwdChanged(path: string): void;
  // Bracketed paste on or off for the terminal.
  setBracketedPaste(on: boolean): void;
  // The shell waits for a sudo password: the engine may offer the stored one.
  sudoAsked(): void;
  hostName: string;
  hostNames(): string[];
  files: DemoFiles;
}

interface Level {
  user: string;
  host: string;
  cwd: string;
  plain: boolean;
}

const FULL_SCREEN = new Set(['top', 'htop', 'vim', 'less']);

const LOG_SAMPLE = [
  '2026-12-19T08:00:01Z INFO  nginx: started worker processes',
  '2026-12-19T08:00:04Z WARN  disk /var at 81% (warning threshold 80%)',
  '2026-12-19T08:01:12Z ERROR postgres: connection refused from 10.20.0.14',
  '2026-12-19T08:01:13Z INFO  GET https://demo.example.invalid/health 200 OK',
  '2026-12-19T08:02:40Z INFO  backup finished successfully in 42s',
];

export class PretendShell {
  private stack: Level[];
  private line = '';
  private pasting = false;
  private waiting = false;
  private fullScreen: string | null = null;
  // While sudo waits for a password: what the password unlocks, and tries left.
  private secret: { command: string; tries: number } | null = null;

  constructor(
    private readonly host: ShellHost,
    user: string,
    private readonly plainStart: boolean,
  ) {
    this.stack = [{ user, host: host.hostName, cwd: this.home(user), plain: plainStart }];
    host.files.home(host.hostName, user);
  }

  private get top(): Level {
    return this.stack[this.stack.length - 1]!;
  }

  private home(user: string): string {
    return user === 'root' ? '/root' : `/home/${user}`;
  }

  start(): void {
    this.host.write(
      `\r\nWelcome to the Qorvane demo: a pretend shell on ${this.host.hostName}.\r\n` +
        `Nothing here reaches a real host. Type ${ESC}[1mhelp${RESET} for the commands it knows.\r\n\r\n`,
    );
    this.host.setBracketedPaste(!this.plainStart);
    this.prompt();
  }

  private shownCwd(): string {
    const home = this.home(this.top.user);
    return this.top.cwd === home ? '~' : this.top.cwd.startsWith(`${home}/`) ? `~${this.top.cwd.slice(home.length)}` : this.top.cwd;
  }

  private prompt(): void {
    const { user, host } = this.top;
    const mark = user === 'root' ? '# ' : '$ ';
    this.host.write(`${ESC}[1;32m${user}@${host}${RESET}:${ESC}[1;34m${this.shownCwd()}${RESET}${mark}`);
  }

  // Keys typed into the terminal.
  input(data: string): void {
    if (this.waiting) return;
    if (this.fullScreen) {
      if (data.includes('q')) {
        this.fullScreen = null;
        this.host.write(`${ESC}[?1049l`);
        this.prompt();
      }
      return;
    }
    let rest = data;
    while (rest.length > 0) {
      if (rest.startsWith(`${ESC}[200~`)) {
        this.pasting = true;
        rest = rest.slice(6);
        continue;
      }
      if (rest.startsWith(`${ESC}[201~`)) {
        this.pasting = false;
        rest = rest.slice(6);
        continue;
      }
      if (rest.startsWith(ESC)) {
        // Arrow and other keys: ignored, with their sequence.
        const m = /^\x1b(\[[0-9;]*[A-Za-z~]|O[A-Za-z]|.)?/.exec(rest);
        rest = rest.slice(m ? m[0].length : 1);
        continue;
      }
      const ch = rest[0]!;
      rest = rest.slice(1);
      if (ch === '\r' || (ch === '\n' && !this.pasting)) {
        this.host.write('\r\n');
        const command = this.line;
        this.line = '';
        if (this.secret) {
          this.sudoAnswer(command);
          continue;
        }
        this.run(command.trim());
        if (this.waiting || this.fullScreen) return;
      } else if (ch === '\x7f' || ch === '\b') {
        if (this.line.length > 0) {
          this.line = this.line.slice(0, -1);
          this.host.write('\b \b');
        }
      } else if (ch === '\x03') {
        this.line = '';
        this.host.write('^C\r\n');
        this.prompt();
      } else if (ch === '\x04') {
        if (this.line === '') this.run('exit');
      } else if (ch >= ' ' || ch === '\t') {
        this.line += ch;
        // A password is not echoed.
        if (!this.secret) this.host.write(ch);
      }
    }
  }

  private out(lines: string | string[]): void {
    const all = Array.isArray(lines) ? lines : [lines];
    for (const l of all) this.host.write(`${l}\r\n`);
  }

  private push(level: Level): void {
    this.host.files.home(level.host, level.user);
    this.stack.push(level);
  }

  private resolve(path: string): string {
    const base = path.startsWith('/') ? '' : this.top.cwd;
    const expanded = path === '~' || path.startsWith('~/') ? this.home(this.top.user) + path.slice(1) : path;
    const parts = (expanded.startsWith('/') ? expanded : `${base}/${expanded}`).split('/');
    const stack: string[] = [];
    for (const p of parts) {
      if (p === '' || p === '.') continue;
      if (p === '..') stack.pop();
      else stack.push(p);
    }
    return `/${stack.join('/')}`;
  }

  private run(command: string): void {
    const [name = '', ...args] = command.split(/\s+/).filter(Boolean);
    const after = () => this.prompt();
    switch (name) {
      case '':
        break;
      case 'help':
        this.out([
          'Commands: cd pwd ls whoami hostname date uptime df echo clear colors url copy',
          '          sudo -i, su (root shell), sudo <command>, ssh <host>, logs, top htop vim less (q quits),',
          '          sh (no bracketed paste), flood (lots of output), drop (a dropped connection), exit',
        ]);
        break;
      case 'pwd':
        this.out(this.top.cwd);
        break;
      case 'cd': {
        const target = this.resolve(args[0] ?? '~');
        if (!this.host.files.isFolder(this.top.host, target)) {
          this.out(`cd: ${args[0]}: No such file or directory`);
          break;
        }
        this.top.cwd = target;
        this.host.cwdChanged(target);
        break;
      }
      case 'ls': {
        const all = args.includes('-a') || args.includes('-la') || args.includes('-al');
        const names = this.host.files.names(this.top.host, this.top.cwd).filter((n) => all || !n.startsWith('.'));
        this.out(names.length ? names.join('  ') : '');
        break;
      }
      case 'whoami':
        this.out(this.top.user);
        break;
      case 'hostname':
        this.out(this.top.host);
        break;
      case 'date':
        this.out(new Date().toUTCString());
        break;
      case 'uptime':
        this.out(' 08:15:02 up 41 days,  3:12,  1 user,  load average: 0.12, 0.09, 0.05');
        break;
      case 'df':
        this.out([
          'Filesystem     1K-blocks     Used Available Use% Mounted on',
          '/dev/sda1       41152736 18234112  20805460  47% /',
          '/dev/sdb1      103081248 84214000  13607000  87% /var',
        ]);
        break;
      case 'echo':
        this.out(args.join(' '));
        break;
      case 'clear':
        this.host.write(`${ESC}[H${ESC}[2J`);
        break;
      case 'colors':
        this.out(Array.from({ length: 16 }, (_, i) => `${ESC}[${i < 8 ? 30 + i : 90 + i - 8}m colour ${i} ${RESET}`).join(''));
        break;
      case 'url':
        this.out('Documentation: https://docs.example.invalid/qorvane-demo');
        break;
      case 'copy':
        // An OSC 52 clipboard write, as a remote program would send it.
        this.host.write(`${ESC}]52;c;${btoa('copied from the demo shell')}\x07`);
        this.out('asked the terminal to copy a line');
        break;
      case 'su':
        this.push({ user: 'root', host: this.top.host, cwd: '/root', plain: this.top.plain });
        break;
      case 'sudo':
        if (args[0] === '-i' || args[0] === '-s') {
          this.push({ user: 'root', host: this.top.host, cwd: '/root', plain: this.top.plain });
          break;
        }
        if (args.length === 0) {
          this.out('usage: sudo <command>');
          break;
        }
        this.secret = { command: args.join(' '), tries: 3 };
        this.askSudo();
        return;
      case 'ssh': {
        const to = args[args.length - 1];
        if (!to) {
          this.out('usage: ssh <host>');
          break;
        }
        const user = to.includes('@') ? to.slice(0, to.indexOf('@')) : this.top.user;
        const host = to.includes('@') ? to.slice(to.indexOf('@') + 1) : to;
        this.out(`(pretend hop) connected to ${host}`);
        this.push({ user, host, cwd: this.home(user), plain: this.top.plain });
        break;
      }
      case 'sh':
        this.stack.push({ ...this.top, plain: true });
        this.host.setBracketedPaste(false);
        break;
      case 'logs':
        this.out(LOG_SAMPLE);
        break;
      case 'flood':
        this.flood(after);
        return;
      case 'drop':
        this.out('Connection to the host was lost.');
        this.host.drop();
        return;
      case 'exit':
        if (this.stack.length > 1) {
          this.stack.pop();
          this.host.setBracketedPaste(!this.top.plain);
          break;
        }
        this.out('logout');
        this.host.exit();
        return;
      default:
        if (FULL_SCREEN.has(name)) {
          this.fullScreen = name;
          this.host.write(`${ESC}[?1049h${ESC}[H${ESC}[2J${ESC}[7m ${name} (demo) ${RESET}\r\n\r\n  A pretend full-screen program.\r\n  Press q to quit.\r\n`);
          return;
        }
        this.out(`${name}: command not found`);
    }
    after();
  }

  private askSudo(): void {
    this.host.write(`[sudo] password for ${this.top.user}: `);
    this.host.sudoAsked();
  }

  private sudoAnswer(password: string): void {
    const waiting = this.secret!;
    if (password !== '' && password !== 'wrong') {
      this.secret = null;
      this.out(`(ran as root) ${waiting.command}`);
      this.prompt();
      return;
    }
    this.out('Sorry, try again.');
    waiting.tries -= 1;
    if (waiting.tries > 0) {
      this.askSudo();
      return;
    }
    this.secret = null;
    this.out('sudo: 3 incorrect password attempts');
    this.prompt();
  }

  // About 8 MB of output in chunks, so flow control has work to do.
  private flood(done: () => void): void {
    const line = `${'0123456789abcdef'.repeat(8)}\r\n`;
    const chunk = line.repeat(512);
    let left = Math.ceil((8 * 1024 * 1024) / chunk.length);
    this.waiting = true;
    const step = () => {
      this.host.write(chunk);
      left -= 1;
      if (left > 0) setTimeout(step, 0);
      else {
        this.waiting = false;
        done();
      }
    };
    step();
  }

  // After a reconnect the shell starts again at its first level.
  restart(): void {
    this.stack = [this.stack[0]!];
    this.stack[0]!.cwd = this.home(this.stack[0]!.user);
    this.line = '';
    this.waiting = false;
    this.secret = null;
    this.fullScreen = null;
    this.host.write('\r\nReconnected.\r\n');
    this.prompt();
  }
}
