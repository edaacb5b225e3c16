// The platform object over the program's bridge. Each method is one program
// command (or a command of the program's window, clipboard or dialog
// services); a command this build of the program lacks answers with its own
// "not found" failure, which the caller sees unchanged.

import { type Bridge, lateUnsubscribe } from './bridge';
import type { FileFilter, Platform, UploadFile } from './services';
import type { PlatformInfo, WindowInfo } from './types';

// Uploads travel in pieces of this size, one call each.
export const STAGE_CHUNK_BYTES = 4 * 1024 * 1024;

function pathOrNull(answer: unknown): string | null {
  return typeof answer === 'string' ? answer : null;
}

async function stageUpload(
  bridge: Bridge,
  file: UploadFile,
  onProgress?: (sent: number, total: number) => void,
): Promise<string> {
  // Nothing to undo when the start itself fails.
  const id = await bridge.invoke<string>('stage_upload_begin', { name: file.name });
  try {
    for (let offset = 0; offset < file.size; offset += STAGE_CHUNK_BYTES) {
      const end = Math.min(offset + STAGE_CHUNK_BYTES, file.size);
      const bytes = await file.slice(offset, end).arrayBuffer();
      await bridge.invokeRaw('stage_upload_chunk', new Uint8Array(bytes), { 'stage-id': id });
      onProgress?.(end, file.size);
    }
    return await bridge.invoke<string>('stage_upload_finish', { id, abort: false });
  } catch (error) {
    // The program drops the partial file; how that ends does not change
    // what the caller is told.
    await bridge.invoke('stage_upload_finish', { id, abort: true }).catch(() => undefined);
    throw error;
  }
}

export function createDesktopPlatform(bridge: Bridge): Platform {
  const invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => bridge.invoke<T>(command, args);
  return {
    invoke,
    info: () => invoke<PlatformInfo>('platform_info'),
    openSessionWindow: (tab, x, y) => invoke('window_open_session', { tab, x: x ?? null, y: y ?? null }),
    listWindows: () => invoke<WindowInfo[]>('window_list'),
    transferTab: (target, tab) => invoke('window_transfer_tab', { target, tab }),
    onReceiveTab: (handler) =>
      lateUnsubscribe(() => bridge.listen('window://receive-tab', (emitted) => handler(emitted.payload))),
    setSnapping: (enabled) => invoke('window_set_snapping', { enabled }),
    resizeToGrid: (deltaWidth, deltaHeight) => invoke('window_resize_to_grid', { deltaWidth, deltaHeight }),
    setTitle: (title) => bridge.window.setTitle(title),
    closeWindow: () => bridge.window.close(),
    onCloseRequested: (handler) =>
      lateUnsubscribe(() =>
        bridge.listen('window://close-requested', async () => {
          // The program leaves the closing to a page that listens; the
          // window goes once the handler is done, whatever it did.
          try {
            await handler();
          } catch (error) {
            console.error('close handler failed', error);
          }
          await bridge.window.destroy();
        }),
      ),
    readClipboard: async () => (await invoke<string | null>('plugin:clipboard-manager|read_text')) ?? '',
    writeClipboard: async (text) => {
      await invoke('plugin:clipboard-manager|write_text', { text });
    },
    stageUpload: (file, onProgress) => stageUpload(bridge, file, onProgress),
    openEditFile: (path) => invoke('open_edit_file', { path }),
    pickFolder: async (title) =>
      pathOrNull(await invoke('plugin:dialog|open', { options: { title, multiple: false, directory: true } })),
    focusWindow: (label) => invoke('window_focus', { label }),
    openExternal: (url) => invoke('open_external', { url }),
    pickFile: async ({ title, filters }: { title: string; filters?: FileFilter[] }) =>
      pathOrNull(
        await invoke('plugin:dialog|open', { options: { title, multiple: false, directory: false, filters } }),
      ),
    pickSaveFile: async ({ title, defaultPath, filters }) =>
      pathOrNull(await invoke('plugin:dialog|save', { options: { title, defaultPath, filters } })),
    checkForUpdate: () => invoke('update_check'),
    startupUpdateCheck: () => invoke('update_startup'),
    installUpdate: async (onProgress) => {
      const channel = new bridge.Channel<{ downloaded: number; total: number }>((progress) =>
        onProgress(progress.downloaded, progress.total),
      );
      await invoke('update_install', { onProgress: channel });
    },
    installUpdateOnQuit: () => invoke('update_install_on_quit'),
    windowBounds: () => invoke('window_bounds_all'),
    openLayoutWindow: (tabs, active, bounds) => invoke('window_open_layout', { tabs, active, bounds }),
    setWindowBounds: (bounds) => invoke('window_set_bounds', { bounds }),
    // Without the program's lock detection the interface simply does without.
    osIntegration: () => invoke('os_integration').catch(() => null),
    graphicsInfo: () => invoke('graphics_get'),
    setGraphicsMode: (mode) => invoke('graphics_set', { mode }),
    restartApp: () => invoke('app_restart'),
  };
}
