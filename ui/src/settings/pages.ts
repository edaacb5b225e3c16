// The settings pages this version has, in navigation order.

export interface SettingsPage {
  id: string;
  label: string;
  tab: string;
  section: string;
  tooltip: string;
}

const TERMINAL_TOOLTIP = 'Clipboard, sudo and connection behaviour, colour profiles, highlighting rules and clips.';

export const SETTINGS_PAGES: SettingsPage[] = [
  { id: 'terminal', label: 'Terminal', tab: 'Behaviour', section: 'Terminal', tooltip: TERMINAL_TOOLTIP },
  { id: 'profiles', label: 'Profiles', tab: 'Profiles', section: 'Terminal', tooltip: TERMINAL_TOOLTIP },
  { id: 'highlighting', label: 'Highlighting', tab: 'Highlighting', section: 'Terminal', tooltip: TERMINAL_TOOLTIP },
  { id: 'clips', label: 'Clips', tab: 'Clips', section: 'Terminal', tooltip: TERMINAL_TOOLTIP },
  {
    id: 'credentials',
    label: 'Credentials',
    tab: 'Credentials',
    section: 'Credentials and keys',
    tooltip: 'Saved passwords and keys, their health report and the host keys you trust.',
  },
  {
    id: 'knownHosts',
    label: 'Known hosts',
    tab: 'Known hosts',
    section: 'Credentials and keys',
    tooltip: 'Saved passwords and keys, their health report and the host keys you trust.',
  },
  {
    id: 'workspaces',
    label: 'Workspaces and logs',
    tab: 'Workspaces and logs',
    section: 'Workspaces and logs',
    tooltip: 'Saved workspaces and session logging.',
  },
  { id: 'security', label: 'Security', tab: 'Security', section: 'Security', tooltip: 'App password, Windows Hello and locking.' },
  { id: 'about', label: 'About', tab: 'About', section: 'About', tooltip: 'Version, links to Qorvane and the feedback form.' },
];
