import type { ApiError } from './types';

// True for the error object the engine and a few program commands reject
// with; program commands otherwise reject with plain text.
export function isApiError(e: unknown): e is ApiError {
  return typeof e === 'object' && e !== null && 'code' in e && 'message' in e;
}

// The words to show for any failure.
export function errorMessage(e: unknown): string {
  if (isApiError(e)) return String(e.message);
  if (e instanceof Error) return e.message;
  return String(e);
}

// An engine refusal shown inside a form: first letter upper-case, ending in a full stop.
export function formMessage(message: string): string {
  const text = message.charAt(0).toUpperCase() + message.slice(1);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}
