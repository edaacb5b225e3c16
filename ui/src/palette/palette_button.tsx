import { Icon } from '../base/ui/icons';
import { openPalette } from './palette';

export function PaletteButton() {
  return (
    <button type="button" className="icon-button" title="Command palette (Ctrl+Shift+P)" aria-label="Command palette" onClick={() => openPalette()}>
      <Icon name="command" />
    </button>
  );
}
