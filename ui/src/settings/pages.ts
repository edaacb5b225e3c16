// The settings dialog's own pages. Features add theirs between them from
// their own register.ts; `order` places each page.

import { env } from '../base/api/env';
import type { SettingsPage } from '../base/main_view_slots';
import { AboutPage } from './about_page';
import { NoticesPage } from './notices_page';
import { SecurityPage } from './security_page';
import { TerminalPage } from './terminal_page';

const TERMINAL_TOOLTIP = 'Clipboard, sudo and connection behaviour, colour profiles, highlighting rules and clips.';

// The whole order, these pages and the features', is held by the test of
// the dialog's sections (main_view_features.test.tsx).
export const SETTINGS_PAGES: SettingsPage[] = [
  { id: 'terminal', label: 'Terminal', tab: 'Behaviour', section: 'Terminal', tooltip: TERMINAL_TOOLTIP, order: 10, view: TerminalPage },
  {
    id: 'notices',
    label: 'Notices',
    tab: 'Notices',
    section: 'Window and notices',
    tooltip: 'Window snapping, size to grid, and which short notices the app shows.',
    order: 87,
    view: NoticesPage,
  },
  {
    id: 'security',
    label: 'Security',
    tab: 'Security',
    section: 'Security',
    // Read when the dialog shows, after the platform is known: Linux has no
    // Windows Hello, and the system keyring stands in its place there.
    get tooltip() {
      return env().os === 'linux' ? 'App password, system keyring and locking.' : 'App password, Windows Hello and locking.';
    },
    order: 80,
    view: SecurityPage,
  },
  {
    id: 'about',
    label: 'About',
    tab: 'About',
    section: 'About',
    tooltip: 'Version, links to Qorvane and the feedback form.',
    order: 90,
    view: AboutPage,
  },
];
