// Engine methods of the admin account setup.

import { apiRequest } from '../base/api/request';
import type { AdminPreviewReply, AdminSetupInput, AdminSetupReply } from './types';

export const adminApi = {
  previewAdminSetup: (input: AdminSetupInput) =>
    apiRequest<AdminPreviewReply>({ cmd: 'previewAdminSetup', input }, 'adminPreview'),
  setUpAdminAccount: (input: AdminSetupInput) =>
    apiRequest<AdminSetupReply>({ cmd: 'setUpAdminAccount', input }, 'adminSetup'),
};
