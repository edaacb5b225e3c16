// Engine methods of the activity history.

import { apiRequest } from '../base/api/request';
import type { ActivityPage, ActivityQuery } from './types';

export const activityApi = {
  listActivity: (query: ActivityQuery) => apiRequest<ActivityPage>({ cmd: 'listActivity', query }, 'activity'),
  clearActivity: () => apiRequest<void>({ cmd: 'clearActivity' }, 'unit'),
};
