// Terminal profiles as the emulator sees them: which profile a session
// uses and the emulator options and colours it gives.

import type { ITerminalOptions, ITheme } from '@xterm/xterm';

import type { TerminalProfile } from './types';

export const DEFAULT_PALETTE: readonly string[] = [
  '#000000', '#cd3131', '#0dbc79', '#e5e510', '#2472c8', '#bc3fbc', '#11a8cd', '#e5e5e5',
  '#666666', '#f14c4c', '#23d18b', '#f5f543', '#3b8eea', '#d670d6', '#29b8db', '#ffffff',
];

export const DEFAULT_HIGHLIGHT_SETS: readonly string[] = [
  'builtin:errors', 'builtin:success', 'builtin:network', 'builtin:urls', 'builtin:timestamps',
];

export const defaultTerminalProfile: TerminalProfile = {
  id: '00000000-0000-0000-0000-000000000000',
  name: 'Default',
  fontFamily: "Cascadia Mono, Consolas, 'DejaVu Sans Mono', 'Noto Sans Mono', 'Liberation Mono', monospace",
  fontSize: 14,
  lineHeight: 1,
  foreground: '#e6e6e6',
  background: '#000000',
  cursorColor: '#e6e6e6',
  selectionColor: '#3a5a8c',
  palette: [...DEFAULT_PALETTE],
  cursorStyle: 'block',
  cursorBlink: true,
  scrollback: 10000,
  isDefault: true,
  highlightSets: [...DEFAULT_HIGHLIGHT_SETS],
};

// The session's own profile, else the default one, else the first, else the built-in.
export function profileFor(profileId: string | null | undefined, profiles: readonly TerminalProfile[]): TerminalProfile {
  return (
    (profileId ? profiles.find((p) => p.id === profileId) : undefined) ??
    profiles.find((p) => p.isDefault) ??
    profiles[0] ??
    defaultTerminalProfile
  );
}

const ANSI_NAMES = [
  'black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white',
  'brightBlack', 'brightRed', 'brightGreen', 'brightYellow', 'brightBlue', 'brightMagenta', 'brightCyan', 'brightWhite',
] as const;

export function profileTheme(profile: TerminalProfile): ITheme {
  const theme: ITheme = {
    background: profile.background,
    foreground: profile.foreground,
    cursor: profile.cursorColor,
    cursorAccent: profile.background,
    selectionBackground: profile.selectionColor,
    scrollbarSliderBackground: 'rgba(255,255,255,0.15)',
    scrollbarSliderHoverBackground: 'rgba(255,255,255,0.3)',
    scrollbarSliderActiveBackground: 'rgba(255,255,255,0.4)',
  };
  ANSI_NAMES.forEach((name, i) => {
    const colour = profile.palette[i];
    if (colour) theme[name] = colour;
  });
  return theme;
}

export function profileToTerminalOptions(profile: TerminalProfile): ITerminalOptions {
  const scrollback = Number.isFinite(profile.scrollback) ? profile.scrollback : 0;
  return {
    fontFamily: profile.fontFamily,
    fontSize: profile.fontSize,
    lineHeight: Math.max(1, Number.isFinite(profile.lineHeight) ? profile.lineHeight : 1),
    cursorStyle: profile.cursorStyle,
    cursorBlink: profile.cursorBlink,
    scrollback: Math.min(1_000_000, Math.max(0, Math.round(scrollback))),
    theme: profileTheme(profile),
  };
}
