// The export hook: one export at a time, started from the data page or the run toolbar.
import { useCallback, useRef, useState } from 'react';
import { chooseSavePath, invokeCommand, writeFileBytes, writeFileText } from '../../lib/bridge';
import { exportCurrentRun, runExport } from '../../lib/exportRun';
import type { ExportKind } from '../../lib/exportRun';
import { notify, reportFrontendFailure } from '../../lib/feedback';

export interface ExportHook {
  exporting: '' | ExportKind;
  exportData: () => void;
  exportExcel: () => void;
}

export function useExport(totalSamples: number): ExportHook {
  const [exporting, setExporting] = useState<'' | ExportKind>('');
  // The state is one render late; the ref refuses a second click at once.
  const busy = useRef(false);
  const total = useRef(totalSamples);
  total.current = totalSamples;
  const start = useCallback((kind: ExportKind) => {
    if (total.current === 0 || busy.current) return;
    busy.current = true;
    setExporting(kind);
    void exportCurrentRun(kind, {
      invoke: invokeCommand,
      chooseSavePath,
      writeText: writeFileText,
      writeBytes: writeFileBytes,
      run: (job) => runExport(job),
      notify,
      report: (action, e) => reportFrontendFailure(action, e),
    }).finally(() => {
      busy.current = false;
      setExporting('');
    });
  }, []);
  return {
    exporting,
    exportData: useCallback(() => start('csv'), [start]),
    exportExcel: useCallback(() => start('xlsx'), [start]),
  };
}
