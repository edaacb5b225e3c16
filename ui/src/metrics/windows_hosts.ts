// Which hosts run Windows, as their latest stored samples say. Views that
// word things differently for Windows hosts read it before the engine has
// looked at the hosts themselves.

import { useEffect, useState } from 'react';

import { metricsApi } from './api';
import type { MetricsSample } from './types';

// A host whose latest sample says Windows; a host without a sample counts
// as POSIX (the engine reads the host itself when it matters and says so).
export function isWindowsSample(sample: Pick<MetricsSample, 'os'> | null | undefined): boolean {
  return (sample?.os ?? '').toLowerCase().startsWith('windows');
}

// The ids among `hostIds` whose latest sample says Windows; empty until the
// samples arrive, and when they cannot be read.
export function useWindowsHosts(hostIds: string[]): Set<string> {
  const [windows, setWindows] = useState<Set<string>>(new Set());
  const key = hostIds.join(',');
  useEffect(() => {
    let live = true;
    if (hostIds.length === 0) {
      setWindows(new Set());
      return;
    }
    metricsApi
      .getMetrics(hostIds)
      .then((all) => live && setWindows(new Set(all.filter((m) => isWindowsSample(m.latest)).map((m) => m.hostId))))
      .catch(() => undefined);
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return windows;
}
