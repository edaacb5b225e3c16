// The transport over the program's bridge: requests go to the `api`
// command, events arrive as "core://event", terminal output through a byte
// channel per attachment.

import { type Bridge, lateUnsubscribe } from './bridge';
import type { Transport } from './services';
import type { ApiRequest, Attachment, CoreEvent, Reply, TerminalHandlers } from './types';

// First byte of a session channel message: the rest replaces the screen
// (a replay), or is new output to append.
const RESET = 1;

function asBytes(message: unknown): Uint8Array | undefined {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return undefined;
}

function deliverTerminalMessage(message: unknown, handlers: TerminalHandlers): void {
  const bytes = asBytes(message);
  if (!bytes || bytes.length === 0) return;
  const rest = bytes.subarray(1);
  if (bytes[0] === RESET) handlers.onReset(rest);
  else handlers.onData(rest);
}

export function createDesktopTransport(bridge: Bridge): Transport {
  return {
    call(request: ApiRequest): Promise<Reply> {
      // The program names the user itself; "local" is what the page sends.
      return bridge.invoke<Reply>('api', { request: { user: 'local', command: request } });
    },

    onEvent(handler: (event: CoreEvent) => void): () => void {
      return lateUnsubscribe(() => bridge.listen<CoreEvent>('core://event', (emitted) => handler(emitted.payload)));
    },

    async attach(sessionId: string, handlers: TerminalHandlers): Promise<Attachment> {
      const channel = new bridge.Channel<unknown>((message) => deliverTerminalMessage(message, handlers));
      const attachId = await bridge.invoke<string>('session_attach', { sessionId, channel });
      return {
        detach: () =>
          bridge.invoke('session_detach', { attachId }).then(
            () => undefined,
            () => undefined,
          ),
      };
    },

    async input(sessionId: string, data: string): Promise<void> {
      await bridge.invoke('session_input', { sessionId, data });
    },
  };
}
