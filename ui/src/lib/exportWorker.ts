// The export worker: one job in, one result out; the workbook's bytes are handed over, not copied.
import type { ExportJob } from './exportFormat';
import { runExportJob } from './exportJob';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<ExportJob>) => void) | null;
  postMessage: (message: unknown, transfer?: Transferable[]) => void;
};

scope.onmessage = (e) => {
  void runExportJob(e.data).then((result) => {
    if (result.ok && result.kind === 'xlsx') scope.postMessage(result, [result.buffer.buffer]);
    else scope.postMessage(result);
  });
};
