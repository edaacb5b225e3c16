// The two roads from the page to the program, as every view and both
// kinds of each (the program's and the offline demo's) see them: the
// transport to the engine and the platform object for the program's own
// services. transport.ts and platform.ts choose which one a page gets.

import type { ApiRequest, Attachment, CoreEvent, PlatformInfo, Reply, TerminalHandlers, WindowInfo } from './types';

export interface Transport {
  // Sends one request; rejects with what the engine gave back.
  call(request: ApiRequest): Promise<Reply>;
  // Delivers every engine event to `handler`; returns the unsubscribe.
  onEvent(handler: (event: CoreEvent) => void): () => void;
  // Streams a session's output to `handlers` until detached.
  attach(sessionId: string, handlers: TerminalHandlers): Promise<Attachment>;
  // Sends text typed into a session.
  input(sessionId: string, data: string): Promise<void>;
}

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
