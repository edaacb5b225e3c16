// Mounts the session-logging dialog in the main view.

import { mainViewExtras } from '../base/main_view_slots';
import { SessionLoggingDialogHost } from './logging_dialog';

mainViewExtras.push(SessionLoggingDialogHost);
