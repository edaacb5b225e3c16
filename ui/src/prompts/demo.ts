// The demo's stand-in for prompts: answering the ones its handshakes raise.

import { type DemoEngine, fail, type Rec, unit } from '../base/api/demo/demo_engine';

export function addPromptsDemo(e: DemoEngine): void {
  e.handle('respondPrompt', (r) => {
    const p = e.prompts.get(String(r.id));
    if (!p) fail('notFound', `not found: prompt ${String(r.id)}`);
    e.prompts.delete(String(r.id));
    p!.resolve((r.response as Rec | null) ?? null);
    e.emit('promptAnswered', { id: r.id });
    return unit;
  });
  e.handle('listPendingPrompts', () => ({ kind: 'pendingPrompts', value: [...e.prompts.values()].map((p) => ({ request: p.request, raisedAt: p.raisedAt })) }));
}
