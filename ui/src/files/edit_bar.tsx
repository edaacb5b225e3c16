// The bar of a pane whose SFTP session has files open in a local editor:
// each file, and a way to stop uploading its saves.

import './edit_bookmarks.css';

import { useStore } from '../base/store';
import { lastPart } from './paths';
import { editsOfSession, editsStore, stopRemoteEdit } from './remote_edit';

export function EditBar({ sftpId }: { sftpId: string | null }) {
  const all = useStore(editsStore, (s) => s.edits);
  const edits = sftpId ? editsOfSession(all, sftpId) : [];
  if (edits.length === 0) return null;
  return (
    <div className="file-edit-bar" role="region" aria-label="Files being edited">
      <span className="file-edit-bar-title">Files being edited</span>
      {edits.map((edit) => (
        <span key={edit.id} className="file-edit-item" data-edit-path={edit.remotePath}>
          <span className="file-edit-name" title={`${edit.remotePath}\nLocal copy: ${edit.localPath}`}>{lastPart(edit.remotePath)}</span>
          <button type="button" className="button small" title="Stop editing: saves to the local copy are no longer uploaded to the server."
            onClick={() => void stopRemoteEdit(edit)}>
            Stop
          </button>
        </span>
      ))}
    </div>
  );
}
