// What the rest of the interface uses of this feature.

export { destinationFolder, fileRoutes, type FileEventTargets } from './routes';
export { filesApi } from './api';
export { openFileBrowser, openSftp } from './open';
export { retitleFileTabs } from './tab_titles';
export type { DirListing, FsEndpoint, FsEntry, FsEntryKind, SftpSessionInfo } from './types';
export { formatTime } from './paths';
export { transfersStore } from './transfer_store';
export type { TransferInfo } from './transfer_types';
export { FILES_TAB_KIND, filesTabForms, openFilesTabFrom, openSidePanelFrom, sidePanelForm, watchFilePanes } from './layout_forms';
export type { PaneForm, SidePanelForm } from './layout_forms';
