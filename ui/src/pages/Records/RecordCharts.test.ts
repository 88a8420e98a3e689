import { describe, expect, it } from 'vitest';
import { recordCoreLabels } from './RecordCharts';

describe('core labels of a record', () => {
  it('counts the widest sample, labels by the per-core maximum and names the rest C{i}', () => {
    const labels = recordCoreLabels([
      { timestamp: 0, cpu_max_freqs: [1800000, 1800000], cpu_freqs: [1, 2] },
      { timestamp: 1, cpu_max_freqs: [1800000, 2400000], cpu_core_usages: [1, 2, 3, 4] },
    ]);
    expect(labels).toEqual(['小核0', '大核0', 'C2', 'C3']);
  });
});
