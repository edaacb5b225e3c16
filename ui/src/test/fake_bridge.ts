// A stand-in for the program's bridge object: records what the page asks of
// the program, answers from a table, and lets a test push events and
// channel messages the way the program would.

import type { Bridge, BridgeChannel, BridgeEvent } from '../base/api/bridge';
import type { ApiRequest } from '../base/api/types';

type Answer = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export interface RecordedRawCall {
  command: string;
  body: Uint8Array;
  headers: Record<string, string>;
}

export class FakeBridge implements Bridge {
  readonly windowLabel: string;
  readonly calls: RecordedCall[] = [];
  readonly rawCalls: RecordedRawCall[] = [];
  readonly channels: BridgeChannel[] = [];
  readonly unlistened: string[] = [];
  readonly window: Bridge['window'];
  // Command name → answer; an answer that throws is a rejection with what
  // it threw. Commands without an answer fail as the program does.
  readonly answers = new Map<string, Answer>();
  // While set, listen() registrations wait for releaseListens().
  holdListens = false;
  private readonly heldListens: Array<() => void> = [];
  private readonly listeners = new Map<string, Map<number, (event: BridgeEvent) => void>>();
  private nextListener = 1;

  readonly Channel: Bridge['Channel'];

  constructor(label = 'main') {
    this.windowLabel = label;
    const channels = this.channels;
    let nextChannel = 1;
    class Channel<T> implements BridgeChannel<T> {
      readonly id = nextChannel++;
      onclose: (() => void) | null = null;
      constructor(public onmessage: ((message: T) => void) | null = null) {
        channels.push(this as BridgeChannel);
      }
      toJSON() {
        return `__QOR_CHANNEL__:${this.id}`;
      }
    }
    this.Channel = Channel as Bridge['Channel'];
    this.window = {
      label,
      close: () => this.invoke('plugin:window|close', {}),
      destroy: () => this.invoke('plugin:window|destroy', {}),
      setTitle: (title: string) => this.invoke('plugin:window|set_title', { title }),
    };
  }

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  // Answers the page's engine requests with `handler`, each request as the
  // page built it, and records every request before answering it. Returns the
  // list it records into, kept live for the bridge's life: a test that shares
  // one bridge between tests empties it with splice(0) rather than swapping it.
  answerApi(handler: (request: ApiRequest) => unknown): ApiRequest[] {
    const sent: ApiRequest[] = [];
    this.answer('api', (args) => {
      const request = (args.request as { command: ApiRequest }).command;
      sent.push(request);
      return handler(request);
    });
    return sent;
  }

  invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    return this.respond<T>(command, args);
  }

  invokeRaw<T>(command: string, body: Uint8Array | ArrayBuffer, headers: Record<string, string> = {}): Promise<T> {
    const bytes = body instanceof Uint8Array ? body.slice() : new Uint8Array(body.slice(0));
    this.rawCalls.push({ command, body: bytes, headers });
    return this.respond<T>(command, { body: bytes, headers });
  }

  private async respond<T>(command: string, args: Record<string, unknown>): Promise<T> {
    await Promise.resolve();
    const answer = this.answers.get(command);
    if (!answer) throw `command ${command} not found`;
    return (await answer(args)) as T;
  }

  listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<() => Promise<void>> {
    const id = this.nextListener++;
    const register = () => {
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Map()));
      set.set(id, handler as (event: BridgeEvent) => void);
    };
    const undo = () => this.unlisten(event, id);
    if (!this.holdListens) {
      register();
      return Promise.resolve(undo);
    }
    return new Promise((resolve) => {
      this.heldListens.push(() => {
        register();
        resolve(undo);
      });
    });
  }

  releaseListens(): void {
    for (const release of this.heldListens.splice(0)) release();
  }

  unlisten(event: string, id: number): Promise<void> {
    if (this.listeners.get(event)?.delete(id)) this.unlistened.push(event);
    return Promise.resolve();
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // Delivers an event the program emits to this window.
  fire(event: string, payload: unknown): void {
    for (const [id, handler] of this.listeners.get(event) ?? []) handler({ event, id, payload });
  }

  emit(event: string, payload?: unknown): Promise<void> {
    this.fire(event, payload ?? null);
    return Promise.resolve();
  }

  emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    if (target === this.windowLabel) this.fire(event, payload ?? null);
    return Promise.resolve();
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
}

// Lets every pending promise callback run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}
