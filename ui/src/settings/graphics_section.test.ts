import { describe, expect, it } from 'vitest';

import { graphicsStatusText, pendingGraphicsText, readGraphicsInfo, restartQuestion, type GraphicsInfo } from './graphics_section';

const info = (over: Partial<GraphicsInfo> = {}): GraphicsInfo => ({
  supported: true,
  saved: 'default',
  active: 'default',
  envOverride: null,
  external: [],
  ...over,
});

describe('graphics status', () => {
  it.each([
    [info(), undefined, 'This run uses Standard.'],
    [info({ active: 'safe' }), 'x11', 'This run uses Safe (no GPU compositing). Window system: X11.'],
    [
      info({ active: 'compatible', envOverride: 'compat' }),
      'wayland',
      'This run uses Compatible (no DMA-BUF renderer) (set by QOR_GRAPHICS=compat, which overrides this setting). Window system: Wayland.',
    ],
    [
      info({ external: ['WEBKIT_DISABLE_DMABUF_RENDERER', '__NV_DISABLE_EXPLICIT_SYNC'] }),
      'broadway',
      'This run uses Standard. Set outside the app and left as they are: WEBKIT_DISABLE_DMABUF_RENDERER, __NV_DISABLE_EXPLICIT_SYNC.',
    ],
  ])('%o on %s', (state, server, text) => {
    expect(graphicsStatusText(state, server)).toBe(text);
  });

  it('offers a restart only when the saved mode differs and nothing overrides it', () => {
    expect(pendingGraphicsText(info({ saved: 'safe' }))).toBe('Safe (no GPU compositing) takes effect after a restart.');
    expect(pendingGraphicsText(info({ saved: 'safe', active: 'safe' }))).toBeNull();
    expect(pendingGraphicsText(info({ saved: 'safe', envOverride: '0' }))).toBeNull();
  });

  it('names the sessions a restart disconnects', () => {
    expect(restartQuestion(1)).toBe('The app quits and starts again. The open session is disconnected.');
    expect(restartQuestion(3)).toBe('The app quits and starts again. The 3 open sessions are disconnected.');
  });

  it('reads only a well-formed reply', () => {
    expect(readGraphicsInfo({ supported: true, saved: 'safe', active: 'default', envOverride: null, external: ['X'] })).toEqual(
      info({ saved: 'safe', external: ['X'] }),
    );
    expect(readGraphicsInfo({ supported: true, saved: 'fast', active: 'default' })).toBeNull();
    expect(readGraphicsInfo('nope')).toBeNull();
  });
});
