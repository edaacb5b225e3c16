// The rules of a terminal pane that do not need an emulator: paste
// confirmation, renderer choice, clipboard writes from hosts, links, flow
// control and the texts of the state banners.

import type { SessionState } from './types';

// Line breaks of a paste: CRLF counts once; a trailing break adds no line.
export function pasteLines(text: string): string[] {
  const pieces = text.replace(/\r\n/g, '\n').split(/[\n\r]/);
  if (pieces.length > 1 && pieces[pieces.length - 1] === '') pieces.pop();
  return pieces;
}

export function needsPasteConfirmation(text: string, confirmMultiline: boolean): boolean {
  return confirmMultiline && /[\r\n]/.test(text);
}

export interface PasteQuestion {
  title: string;
  message: string;
  detail: string;
  confirm: string;
}

export function pasteQuestion(text: string): PasteQuestion {
  const lines = pasteLines(text);
  const n = lines.length;
  const shown = lines.slice(0, 8).join('\n');
  return {
    title: 'Paste multiple lines?',
    message: `The clipboard holds ${n} ${n === 1 ? 'line' : 'lines'}. A shell may run each line as a command.`,
    detail: lines.length > 8 ? `${shown}\n…` : shown,
    confirm: 'Paste',
  };
}

export type RendererSetting = 'auto' | 'webgl' | 'dom';
export type RendererName = 'webgl' | 'dom';

export interface RendererChoice {
  renderer: RendererName;
  reason: string;
}

export function rendererSetting(value: unknown): RendererSetting {
  return value === 'webgl' || value === 'dom' ? value : 'auto';
}

export function chooseRenderer(setting: RendererSetting, webgl2: boolean, failedHere: boolean): RendererChoice {
  if (setting === 'dom') return { renderer: 'dom', reason: 'Compatibility renderer chosen in Settings' };
  if (failedHere) return { renderer: 'dom', reason: 'The GPU renderer failed in this terminal' };
  if (setting === 'webgl' || webgl2) return { renderer: 'webgl', reason: '' };
  return { renderer: 'dom', reason: 'WebGL 2 is not available' };
}

// "Open terminals in this window: …" for the terminal settings page.
export function rendererSummary(records: readonly RendererChoice[], webgl2: boolean): string {
  if (records.length === 0) return 'No terminal is open in this window.';
  const gpu = records.filter((r) => r.renderer === 'webgl').length;
  const dom = records.length - gpu;
  const parts: string[] = [];
  if (gpu) parts.push(`${gpu} on the GPU renderer (WebGL)`);
  if (dom) parts.push(`${dom} on the compatibility renderer (DOM)`);
  let text = `Open terminals in this window: ${parts.join(', ')}.`;
  const fellBack = records.find((r) => r.renderer === 'dom');
  if (fellBack?.reason) text += ` ${fellBack.reason}.`;
  return `${text} WebGL 2 is ${webgl2 ? 'available' : 'not available'} here.`;
}

export type Osc52 = { kind: 'ignore' } | { kind: 'write'; text: string | undefined };

// An OSC 52 sequence's data ("c;BASE64"): what to write, or nothing for an
// empty payload or a read request. A payload that does not decode gives
// `text` undefined.
export function parseOsc52(data: string): Osc52 {
  const semi = data.indexOf(';');
  const payload = semi < 0 ? '' : data.slice(semi + 1);
  if (payload === '' || payload === '?') return { kind: 'ignore' };
  try {
    const binary = atob(payload);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return { kind: 'write', text: new TextDecoder('utf-8', { fatal: true }).decode(bytes) };
  } catch {
    return { kind: 'write', text: undefined };
  }
}

// Links from terminal output open only as http or https, normalised.
export function acceptTerminalLink(text: string): string | undefined {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : undefined;
}

export const PAUSE_ABOVE = 4_194_304;
export const RESUME_BELOW = 1_048_576;

// Bytes handed to the emulator and not yet drawn. Past the upper mark the
// engine is asked to stop reading from the host, below the lower mark to go on.
export class Backlog {
  bytes = 0;
  paused = false;

  // A chunk handed over; true when the session must now be paused.
  added(n: number): boolean {
    this.bytes += n;
    if (!this.paused && this.bytes > PAUSE_ABOVE) {
      this.paused = true;
      return true;
    }
    return false;
  }

  // A chunk processed; true when the session must now be resumed.
  processed(n: number): boolean {
    this.bytes = Math.max(0, this.bytes - n);
    if (this.paused && this.bytes < RESUME_BELOW) {
      this.paused = false;
      return true;
    }
    return false;
  }
}

export type StateWord = 'connected' | 'connecting' | 'reconnecting' | 'failed' | 'idle';

export function stateWord(state: SessionState | undefined): StateWord {
  switch (state?.state) {
    case 'connected':
      return 'connected';
    case 'connecting':
    case 'authenticating':
      return 'connecting';
    case 'reconnecting':
      return 'reconnecting';
    case 'failed':
      return 'failed';
    default:
      return 'idle';
  }
}

export function reconnectingText(reason: string, attempt: number, remainingMs: number): string {
  const lost = reason ? `Connection lost (${reason}).` : 'Connection lost.';
  const wait = remainingMs > 0 ? ` in ${Math.ceil(remainingMs / 1000)}s` : '…';
  return `${lost} Reconnecting${wait} · attempt ${attempt}`;
}

export function closedText(reason: string, exitStatus: number | null): string {
  let text = 'Session closed';
  if (reason) text += `: ${reason}`;
  if (exitStatus !== null && exitStatus !== undefined) text += ` (exit status ${exitStatus})`;
  return text;
}
