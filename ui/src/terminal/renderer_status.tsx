// The line under "Terminal renderer" that says what this window's terminals draw with.

import { useStore } from '../base/store';
import { rendererStore, webgl2Available } from './pane_state';
import { rendererSummary } from './terminal_rules';

export function RendererStatus() {
  const renderers = useStore(rendererStore, (s) => s.renderers);
  return <p className="field-hint">{rendererSummary(Object.values(renderers), webgl2Available())}</p>;
}
