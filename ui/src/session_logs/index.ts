export { openSessionLogging, workspacesStore } from './logging_store';
export { SessionLoggingDialogHost } from './logging_dialog';
export { SessionLogSettingsPage, workspacesAndLogsParts } from './settings_page';
export { sessionLogLabel, toggleSessionLog } from './toggle';
export { SETTINGS_PAGE_ID as SESSION_LOG_SETTINGS_PAGE } from './texts';
