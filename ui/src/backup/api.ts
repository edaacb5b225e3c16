// Engine methods of backups: export, reading a file, the import and the
// automatic backups.

import { apiRequest } from '../base/api/request';
import type {
  BackupInfo,
  BackupSchedule,
  BackupStatus,
  ExportBackupInput,
  ExportOutcome,
  ImportBackupInput,
  ImportOutcome,
  ImportPreview,
  ImportSource,
} from './types';

export const backupApi = {
  exportBackup: (input: ExportBackupInput) => apiRequest<ExportOutcome>({ cmd: 'exportBackup', input }, 'backupExported'),
  inspectBackup: (path: string) => apiRequest<BackupInfo>({ cmd: 'inspectBackup', path }, 'backupInfo'),
  previewImport: (source: ImportSource) => apiRequest<ImportPreview>({ cmd: 'previewImport', source }, 'importPreview'),
  importBackup: (input: ImportBackupInput) => apiRequest<ImportOutcome>({ cmd: 'importBackup', input }, 'backupImported'),
  getBackupStatus: () => apiRequest<BackupStatus>({ cmd: 'getBackupStatus' }, 'backupStatus'),
  setBackupSchedule: (schedule: BackupSchedule) => apiRequest<BackupStatus>({ cmd: 'setBackupSchedule', schedule }, 'backupStatus'),
  // Null clears the stored passphrase.
  setBackupPassphrase: (passphrase: string | null) =>
    apiRequest<BackupStatus>({ cmd: 'setBackupPassphrase', passphrase }, 'backupStatus'),
  runBackupNow: () => apiRequest<BackupStatus>({ cmd: 'runBackupNow' }, 'backupStatus'),
};
