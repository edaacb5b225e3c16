// What the rest of the interface uses of this feature: the wording of an
// import's report; the settings dialog and its pages plug into the main
// view from register.ts.
export { ImportReportBox, importReportText } from './import_report';
export type { ImportReport } from './types';
