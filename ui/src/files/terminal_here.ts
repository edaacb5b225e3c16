// "Open terminal here": a shell command that changes to a folder from a
// host. The folder is quoted for the shell; a name holding a control
// character is refused rather than typed, since the terminal would act on
// it before the shell sees the quotes.

import { transport } from '../base/api/transport';
import { errorMessage } from '../base/api/errors';
import { toast } from '../base/ui/toasts';
import { openTerminal, tabsStore } from '../terminal';
import type { SessionTarget } from '../terminal';

export function cdCommand(folder: string): string | null {
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(folder)) return null;
  return `cd -- '${folder.replace(/'/g, "'\\''")}'\r`;
}

const REFUSED = 'the folder name holds a control character';

// Into a session that is already open (a side panel's terminal).
export async function cdInSession(sessionId: string, folder: string): Promise<void> {
  const command = cdCommand(folder);
  if (command === null) {
    toast.error(`Could not send to the terminal: ${REFUSED}`);
    return;
  }
  try {
    await transport().input(sessionId, command);
  } catch (e) {
    toast.error(`Could not send to the terminal: ${errorMessage(e)}`);
  }
}

// A new terminal on the pane's host, told to change there once connected.
export async function openTerminalHere(target: SessionTarget, title: string, folder: string): Promise<void> {
  const command = cdCommand(folder);
  if (command === null) {
    toast.error(`Could not send to the terminal: ${REFUSED}`);
    return;
  }
  const info = await openTerminal(target, title);
  if (!info) return;
  await new Promise<void>((resolve) => {
    const check = () => {
      const state = tabsStore.getState().sessions[info.id]?.state.state;
      if (state === 'connected') {
        stop();
        setTimeout(() => {
          void transport().input(info.id, command).catch(() => undefined);
          resolve();
        }, 150);
      } else if (state === 'failed' || state === 'closed') {
        stop();
        resolve();
      }
    };
    const stop = tabsStore.subscribe(check);
    check();
  });
}
