// Mounts the host wizard and the group dialog in the main view.

import { mainViewExtras } from '../base/main_view_slots';
import { GroupDialogHost } from './group_dialog';
import { HostWizardHost } from './host_wizard';

mainViewExtras.push(HostWizardHost, GroupDialogHost);
