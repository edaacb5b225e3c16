// Interface preferences in the webview's local storage. Every value is JSON
// text; a missing or unreadable value gives the default and a failed write
// is ignored, so a full or disabled storage never breaks a view.

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readLocal<T>(key: string, fallback: T, accept?: (value: unknown) => T | undefined): T {
  try {
    const text = storage()?.getItem(key);
    if (text == null) return fallback;
    const value: unknown = JSON.parse(text);
    if (accept) return accept(value) ?? fallback;
    return value as T;
  } catch {
    return fallback;
  }
}

export function writeLocal(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Preferences are a convenience; losing one is not worth a message.
  }
}

export const isNumber = (value: unknown): number | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value : undefined;

export const isBoolean = (value: unknown): boolean | undefined => (typeof value === 'boolean' ? value : undefined);

export const textList = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : undefined;
