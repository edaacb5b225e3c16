// What the rest of the interface uses of this feature.

export { activityRoutes, type ActivityEventTargets } from './routes';
export { openActivityTab } from './activity_store';
