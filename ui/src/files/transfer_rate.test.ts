import { describe, expect, it } from 'vitest';

import { ByteRate } from './transfer_rate';

describe('the rate of bytes moved', () => {
  it.each<[string, Array<[number, number]>, number, number]>([
    ['nothing sampled', [], 0, 0],
    ['one sample', [[0, 500]], 0, 0],
    ['too short a span to tell', [[0, 0], [200, 4096]], 200, 0],
    // 4 KiB files at 10 a frame: about 2.4 MB a second.
    ['many small files', Array.from({ length: 61 }, (_, i) => [i * 16, i * 40_960] as [number, number]), 960, 2_560_000],
    ['a steady copy seen over the last three seconds only', [[0, 0], [1000, 0], [2000, 0], [3000, 1000], [4000, 2000], [5000, 3000]], 5000, 1000],
    ['bytes that stopped coming', [[0, 0], [1000, 1000], [2000, 2000]], 5001, 0],
    ['bytes that stopped coming over a second ago', [[0, 0], [500, 1000], [1000, 2000]], 2100, 0],
    ['a silence before the bytes says nothing of their speed', [[0, 0], [20_000, 5000], [20_500, 10_000], [21_000, 15_000]], 21_000, 10_000],
    // Files being listed change the list for two seconds before bytes move.
    ['a stretch with no bytes before them says nothing of their speed',
      [[0, 0], [400, 0], [800, 0], [1200, 0], [1600, 0], [2000, 0], ...Array.from({ length: 10 }, (_, i) => [2100 + i * 100, (i + 1) * 1000] as [number, number])],
      3000, 10_000],
    ['cleared transfers start it over', [[0, 0], [1000, 5000], [2000, 100], [3000, 1100]], 3000, 1000],
    ['two samples at one time keep the later count', [[0, 0], [1000, 500], [1000, 1000]], 1000, 1000],
  ])('%s', (_name, samples, at, perSecond) => {
    const rate = new ByteRate();
    for (const [when, moved] of samples) rate.add(when, moved);
    expect(rate.perSecond(at)).toBeCloseTo(perSecond, 3);
  });
});

describe('bytes that stand still', () => {
  it.each<[string, Array<[number, number]>, number, boolean]>([
    ['nothing sampled', [], 5000, false],
    ['moving ten times a second, a second and a bit after the last', [[0, 0], [100, 10], [200, 20], [300, 30]], 1400, true],
    ['moving ten times a second, just after the last', [[0, 0], [100, 10], [200, 20], [300, 30]], 800, false],
    // Samples come with every change of the list, moved or not.
    ['samples that bring no bytes', [[0, 0], [100, 10], [500, 10], [900, 10], [1300, 10]], 1300, true],
    // A slow link hands over a large piece every four seconds.
    ['between the pieces of a slow link', [[0, 0], [4000, 262_144], [8000, 524_288]], 11_000, false],
    ['a slow link that stopped', [[0, 0], [4000, 262_144], [8000, 524_288]], 16_100, true],
    ['a count first seen a moment ago', [[0, 500]], 600, false],
  ])('%s', (_name, samples, at, stalled) => {
    const rate = new ByteRate();
    for (const [when, moved] of samples) rate.add(when, moved);
    expect(rate.stalled(at)).toBe(stalled);
  });
});
