// The program's own services to the page: windows, clipboard, dialogs,
// staged uploads, links, self-update, graphics mode and restart. Chosen once
// per page like the transport.

import { MISSING_BRIDGE_TEXT, findBridge, servedByProgram } from './bridge';
import { createDesktopPlatform } from './desktop_platform';
import type { PlatformInfo, WindowInfo } from './types';

export interface FileFilter {
  name: string;
  extensions: string[];
}

// A browser file (a dropped or picked one) to copy into the program.
export interface UploadFile {
  readonly name: string;
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export interface Platform {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  info(): Promise<PlatformInfo>;
  openSessionWindow(tab: unknown, x?: number | null, y?: number | null): Promise<unknown>;
  listWindows(): Promise<WindowInfo[]>;
  transferTab(target: string, tab: unknown): Promise<unknown>;
  onReceiveTab(handler: (tab: unknown) => void): () => void;
  setSnapping(enabled: boolean): Promise<unknown>;
  resizeToGrid(deltaWidth: number, deltaHeight: number): Promise<unknown>;
  setTitle(title: string): Promise<void>;
  closeWindow(): Promise<void>;
  onCloseRequested(handler: () => unknown): () => void;
  readClipboard(): Promise<string>;
  writeClipboard(text: string): Promise<void>;
  stageUpload(file: UploadFile, onProgress?: (sent: number, total: number) => void): Promise<string>;
  openEditFile(path: string): Promise<unknown>;
  pickFolder(title: string): Promise<string | null>;
  focusWindow(label: string): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
  pickFile(options: { title: string; filters?: FileFilter[] }): Promise<string | null>;
  pickSaveFile(options: { title: string; defaultPath?: string; filters?: FileFilter[] }): Promise<string | null>;
  checkForUpdate(): Promise<unknown>;
  startupUpdateCheck(): Promise<unknown>;
  installUpdate(onProgress: (downloaded: number, total: number) => void): Promise<void>;
  installUpdateOnQuit(): Promise<unknown>;
  windowBounds(): Promise<unknown>;
  openLayoutWindow(tabs: unknown[], active: number | null, bounds: unknown): Promise<unknown>;
  setWindowBounds(bounds: unknown): Promise<unknown>;
  osIntegration(): Promise<unknown>;
  graphicsInfo(): Promise<unknown>;
  setGraphicsMode(mode: string): Promise<unknown>;
  restartApp(): Promise<unknown>;
}

let current: Platform | undefined;
let choosing: Promise<Platform> | undefined;

async function choosePlatform(): Promise<Platform> {
  const bridge = findBridge();
  if (bridge) return createDesktopPlatform(bridge);
  if (servedByProgram()) throw new Error(MISSING_BRIDGE_TEXT);
  const { loadDemoPlatform } = await import('./demo');
  return loadDemoPlatform();
}

export function initPlatform(): Promise<Platform> {
  if (current) return Promise.resolve(current);
  if (!choosing) {
    choosing = choosePlatform().then(
      (chosen) => (current = chosen),
      (error: unknown) => {
        choosing = undefined;
        throw error;
      },
    );
  }
  return choosing;
}

export function platform(): Platform {
  if (!current) throw new Error('platform() called before initPlatform()');
  return current;
}
