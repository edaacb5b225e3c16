// The demo's stand-in for clips and sending text to sessions.

import { type DemoEngine, demoId, fail, type Rec, reply, unit } from '../base/api/demo/demo_engine';

export function addClipsDemo(e: DemoEngine): void {
  const now = Date.now();
  let clips: Rec[] = [
    { id: 'clip-1', hostId: null, text: 'sudo systemctl status nginx', label: 'nginx status', pinned: true, runOnSend: true, source: 'manual', sortOrder: 0, createdAt: now, updatedAt: now },
    { id: 'clip-2', hostId: null, text: 'df -h', label: 'Disk space', pinned: true, runOnSend: true, source: 'manual', sortOrder: 1, createdAt: now, updatedAt: now },
    { id: 'clip-3', hostId: 'h-db1', text: 'psql -c "select now()"', label: null, pinned: false, runOnSend: false, source: 'terminal', sortOrder: 2, createdAt: now, updatedAt: now },
  ];
  const changed = (hostId: unknown = null) => e.emit('clipsChanged', { hostId: hostId ?? null });
  e.handle('listClips', (r) => reply('clips', clips.filter((c) => r.hostId === null || c.hostId === null || c.hostId === r.hostId)));
  e.handle('saveClip', (r) => {
    const input = r.input as Rec;
    const existing = r.id ? clips.find((c) => c.id === r.id) : undefined;
    const clip = existing ? Object.assign(existing, input, { updatedAt: Date.now() }) : { id: demoId('clip'), source: 'manual', sortOrder: clips.length, createdAt: Date.now(), updatedAt: Date.now(), ...input };
    if (!existing) clips.push(clip);
    changed(clip.hostId);
    return reply('clip', clip);
  });
  e.handle('captureClip', (r) => {
    if (e.settings.clipsPaused) return reply('clipCaptured', null);
    const clip = { id: demoId('clip'), hostId: r.hostId ?? null, text: r.text, label: null, pinned: false, runOnSend: false, source: r.source, sortOrder: clips.length, createdAt: Date.now(), updatedAt: Date.now() };
    clips.push(clip);
    changed(clip.hostId);
    return reply('clipCaptured', clip);
  });
  e.handle('deleteClip', (r) => {
    const clip = clips.find((c) => c.id === r.id) ?? fail('notFound', 'clip not found');
    clips = clips.filter((c) => c !== clip);
    changed(clip.hostId);
    return reply('clip', clip);
  });
  e.handle('restoreClip', (r) => {
    clips.push(r.clip as Rec);
    changed((r.clip as Rec).hostId);
    return reply('clip', r.clip);
  });
  e.handle('clearRecentClips', (r) => {
    clips = clips.filter((c) => c.pinned || (r.hostId !== null && c.hostId !== r.hostId));
    changed(r.hostId);
    return unit;
  });
  e.handle('reorderClips', (r) => {
    (r.ids as string[]).forEach((id, i) => {
      const c = clips.find((x) => x.id === id);
      if (c) c.sortOrder = i;
    });
    changed();
    return unit;
  });
  e.handle('sendText', (r) => {
    const sent: string[] = [];
    const skipped: Rec[] = [];
    for (const id of r.sessionIds as string[]) {
      const s = e.sessions.get(id);
      if (!s || s.info.state.state !== 'connected') {
        skipped.push({ sessionId: id, reason: `not found: session ${id}` });
        continue;
      }
      const text = String(r.text);
      if (text.includes('\n') && !r.run && !s.bracketed) {
        skipped.push({ sessionId: id, reason: 'the program in this terminal does not accept a multi-line paste; send it with Run to type it line by line' });
        continue;
      }
      s.shell?.input(r.run ? `${text}\r` : s.bracketed ? `\x1b[200~${text}\x1b[201~` : text);
      sent.push(id);
    }
    if ((r.sessionIds as string[]).length >= 2) e.record('multiHostSend', null, null, `Sent text to ${sent.length} sessions`);
    return reply('sendReport', { sent, skipped });
  });
  e.handle('sendAccountPassword', (r) => {
    const s = e.session(r.sessionId);
    s.shell?.input('demo-password\r');
    e.record('sudoPasswordSent', s.info.hostId, String(s.info.username), `Sent the sudo password on ${String(s.info.title)}`);
    return unit;
  });
}
