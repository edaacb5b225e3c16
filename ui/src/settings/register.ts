// Puts the settings dialog and its own pages into the main view.

import { addSettingsPage, mainViewExtras } from '../base/main_view_slots';
import { SETTINGS_PAGES } from './pages';
import { SettingsHost } from './settings_dialog';

mainViewExtras.push(SettingsHost);
for (const page of SETTINGS_PAGES) addSettingsPage(page);
