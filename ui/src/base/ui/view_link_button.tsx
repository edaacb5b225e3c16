// A settings page's button to a view elsewhere in the window: Settings
// closes first, so the view it opens is not left behind the dialog.

import type { ReactNode } from 'react';

import { openSettings } from '../ui_store';

export function ViewLinkButton({ open, children }: { open: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="button"
      onClick={() => {
        openSettings(null);
        open();
      }}
    >
      {children}
    </button>
  );
}
