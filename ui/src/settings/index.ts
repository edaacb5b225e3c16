// What the rest of the interface uses of this feature: the wording of an
// import's report and of a credential's kind; the settings dialog and its pages plug into the main
// view from register.ts.
export { ImportReportBox, importReportText, KIND_LABEL as credentialKindLabel } from './settings_dialog';
export type { ImportReport } from './types';
