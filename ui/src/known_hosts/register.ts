// Puts the Known hosts page into the settings dialog.

import { addSettingsPage } from '../base/main_view_slots';
import { KnownHostsPage } from './known_hosts_page';

addSettingsPage({ id: 'knownHosts', label: 'Known hosts', tab: 'Known hosts', section: 'Credentials and keys', order: 60, view: KnownHostsPage });
