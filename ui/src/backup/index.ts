// What the rest of the interface uses of this feature.

export { backupRoutes, type BackupEventTargets, type BackupStatusData } from './routes';
export { backupStore } from './backup_store';
