// Puts monitoring into the main view: the Monitoring settings page.

import { addSettingsPage } from '../base/main_view_slots';
import { MonitoringPage } from './settings_page';

addSettingsPage({
  id: 'monitoring',
  label: 'Monitoring',
  tab: 'Monitoring',
  section: 'Monitoring and activity',
  tooltip: 'Host metrics sampling, alerts, the status bar and how long the activity log is kept.',
  order: 65,
  view: MonitoringPage,
});
