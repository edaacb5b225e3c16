// Where metrics and health go, and which metric alerts show.

import { describe, expect, it } from 'vitest';

import { itRoutesEach, type RouteSetup, routeSetup } from '../test/route_harness';
import { alertLevels, type MetricEventTargets, metricRoutes } from './routes';

const setup = (options: RouteSetup<MetricEventTargets> = {}) => routeSetup(metricRoutes, options);

describe('routing', () => {
  itRoutesEach(metricRoutes, [
    ['metricsUpdated', { sample: { cpu: 3 }, point: [1, 2] }, 'unlocked', ['metricsUpdated', { cpu: 3 }, [1, 2]]],
    ['healthUpdated', { health: { hostId: 'h' } }, 'unlocked', ['healthUpdated', { hostId: 'h' }]],
  ]);
});

describe('metric alerts', () => {
  const alert = (metric: string, level: string) => ({ hostId: 'h-1', metric, level, message: 'web-1: CPU at 97 %' });

  it.each([
    [null, 'cpu', 'critical', ['error', 'web-1: CPU at 97 %']],
    [null, 'cpu', 'warning', ['warning', 'web-1: CPU at 97 %']],
    [null, 'status', 'ok', ['success', 'web-1: CPU at 97 %']],
    ['critical', 'cpu', 'ok', ['success', 'web-1: CPU at 97 %, back to normal']],
    ['warning', 'cpu', 'ok', null],
    [null, 'cpu', 'ok', null],
  ])('after %s, %s at %s shows %o', (previous, metric, level, toast) => {
    const { send, named } = setup();
    if (previous) send('metricsAlert', alert(metric, previous));
    const before = named('toast').length;
    send('metricsAlert', alert(metric, level));
    const shown = named('toast').slice(before);
    expect(shown).toEqual(toast ? [['toast', ...toast, undefined]] : []);
  });

  it('a window in the background keeps the level but shows nothing', () => {
    const background = setup({ main: false, focus: false });
    background.send('metricsAlert', alert('cpu', 'critical'));
    expect(background.named('toast')).toEqual([]);
    expect(alertLevels(background.page).get('h-1\ncpu')).toBe('critical');
  });

  it('a focused session window shows alerts', () => {
    const focused = setup({ main: false, focus: true });
    focused.send('metricsAlert', alert('cpu', 'warning'));
    expect(focused.named('toast')).toHaveLength(1);
  });
});
