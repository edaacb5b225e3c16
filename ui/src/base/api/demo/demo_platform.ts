// The demo's stand-in for the program's own services: windows only log,
// the clipboard is the browser's, file pickers answer made-up paths, and an
// update appears only when the page address asks for one.

import type { FileFilter, Platform, UploadFile } from '../platform';
import type { PlatformInfo, WindowInfo } from '../types';
import { sleep } from './demo_engine';

export function createDemoPlatform(search: string = typeof location === 'undefined' ? '' : location.search): Platform {
  const query = new URLSearchParams(search);
  const linux = query.get('mockLinux');
  const displayServer = linux === null ? undefined : linux === 'wayland' ? 'wayland' : 'x11';
  const detached = query.get('detached') === '1';
  const receivers = new Set<(tab: unknown) => void>();
  let windows = 0;
  let graphicsMode = 'auto';
  const log = (what: string, ...args: unknown[]) => console.info(`[demo platform] ${what}`, ...args);

  const info: PlatformInfo = {
    os: linux === null ? 'web' : 'linux',
    version: '0.1.0-mock',
    windowLabel: detached ? 'detached-mock' : 'main',
    isMainWindow: !detached,
    ...(displayServer ? { displayServer } : {}),
    capabilities: {
      multiWindow: query.get('mockMultiWindow') !== '0',
      updater: query.get('mockUpdater') !== '0',
      resizeSnapping: linux === null,
      localFiles: true,
      nativeDialogs: false,
      windowPositions: displayServer !== 'wayland',
    },
  };

  const browserWindow = (): WindowInfo => ({
    label: info.windowLabel, x: window.screenX, y: window.screenY, width: window.innerWidth, height: window.innerHeight,
    scaleFactor: window.devicePixelRatio || 1, focused: document.hasFocus(), title: document.title,
  });

  // A fixed demo path chosen by the words of the dialog's title.
  const pickedFile = (title: string): string => {
    const t = title.toLowerCase();
    if (t.includes('backup')) return '/home/demo/Downloads/backup-2026-12-01.qorbak';
    if (t.includes('upload')) return '/home/demo/Documents/runbook.txt';
    if (t.includes('csv')) return '/home/demo/Documents/hosts.csv';
    if (t.includes('putty') || t.includes('.reg')) return '/home/demo/Documents/putty-sessions.reg';
    return '/home/demo/.ssh/id_ed25519';
  };

  const update = () => {
    const mode = query.get('mockUpdate');
    if (mode !== '1' && mode !== 'plain' && mode !== 'download') return null;
    return {
      version: '0.2.0-mock', currentVersion: info.version, notes: 'A pretend update of the demo.\n\n- Faster pretend transfers\n- Fewer pretend bugs', date: '2026-12-01T10:00:00Z',
      ...(mode === 'download'
        ? { downloadPage: 'https://downloads.example.invalid/qorvane', manualReason: 'This demo cannot install updates itself.' }
        : { downloadPage: null, manualReason: null }),
    };
  };

  return {
    invoke: async (command, args) => {
      log('invoke', command, args);
      return null as never;
    },
    info: async () => info,
    openSessionWindow: async (tab) => {
      log('openSessionWindow', tab);
      return `session-${++windows}`;
    },
    listWindows: async () => [browserWindow()],
    transferTab: async (target, tab) => log('transferTab', target, tab),
    onReceiveTab: (handler) => {
      receivers.add(handler);
      return () => receivers.delete(handler);
    },
    setSnapping: async (enabled) => log('setSnapping', enabled),
    resizeToGrid: async (w, h) => log('resizeToGrid', w, h),
    setTitle: async (title) => {
      document.title = title;
    },
    closeWindow: async () => window.close(),
    onCloseRequested: () => () => undefined,
    readClipboard: async () => navigator.clipboard.readText(),
    writeClipboard: async (text) => navigator.clipboard.writeText(text),
    stageUpload: async (file: UploadFile, onProgress) => {
      for (let step = 1; step <= 6; step++) {
        await sleep(120);
        onProgress?.(Math.round((file.size * step) / 6), file.size);
      }
      return `/run/user/1000/Qorvane/Qorvane-staging/${file.name}`;
    },
    openEditFile: async (path) => log('openEditFile', path),
    pickFolder: async () => {
      await sleep(100);
      return '/home/demo/Downloads';
    },
    focusWindow: async (label) => log('focusWindow', label),
    openExternal: async (url) => window.open(url, '_blank', 'noopener'),
    pickFile: async ({ title }: { title: string; filters?: FileFilter[] }) => {
      await sleep(100);
      return pickedFile(title);
    },
    pickSaveFile: async ({ title, defaultPath }) => {
      await sleep(100);
      return defaultPath ? `/home/demo/Downloads/${defaultPath.split('/').pop()}` : pickedFile(title);
    },
    checkForUpdate: async () => {
      await sleep(300);
      return update();
    },
    startupUpdateCheck: async () => {
      await sleep(300);
      return { ran: true, update: update(), error: null };
    },
    installUpdate: async (onProgress) => {
      const total = 25_165_824;
      for (let step = 1; step <= 21; step++) {
        await sleep(100);
        onProgress(Math.round((total * step) / 21), total);
      }
    },
    installUpdateOnQuit: async () => sleep(200),
    windowBounds: async () => browserWindow(),
    openLayoutWindow: async (tabs) => {
      for (const tab of tabs) for (const receive of [...receivers]) receive(tab);
      return `session-w${++windows}`;
    },
    setWindowBounds: async (bounds) => log('setWindowBounds', bounds),
    osIntegration: async () => ({ autostart: false }),
    graphicsInfo: async () => (linux === null ? { supported: false, mode: graphicsMode } : { supported: true, mode: graphicsMode }),
    setGraphicsMode: async (mode) => {
      graphicsMode = mode;
      return null;
    },
    restartApp: async () => location.reload(),
  };
}
