// The status-bar button that shows or hides the clips pane.

import './clips.css';

import { coreDataStore } from '../base/core_data';
import { useStore } from '../base/store';
import { clipsStore, togglePane } from './clips_store';

export function ClipsButton() {
  const open = useStore(clipsStore, (s) => s.paneOpen);
  const paused = useStore(coreDataStore, (s) => s.settings?.clipsPaused === true);
  return (
    <button
      type="button"
      className={`status-button${open ? ' on' : ''}${paused ? ' paused' : ''}`}
      aria-pressed={open}
      title={`Clips and commands (Ctrl+Shift+B)${paused ? ': capture paused' : ''}`}
      onClick={togglePane}
    >
      Clips
    </button>
  );
}
