// The render-resolution tool: one detection at a time, its result tied to the device and app it
// was measured for. A reply that arrives after either changed is dropped by the gate.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand } from '../lib/bridge';
import { notify, reportFrontendFailure } from '../lib/feedback';
import { errorText } from '../lib/metrics';
import { checkDetectionReply, detectionContextKey } from '../lib/renderResolution';
import type { RenderResolution } from '../lib/renderResolution';
import { RequestGate } from '../lib/requestGate';

export interface RenderResolutionTool {
  /** The result in force: only while its context is the current one. */
  result: RenderResolution | null;
  detecting: boolean;
  detect: () => void;
}

export function useRenderResolution(
  serial: string,
  selectedApp: string,
  runSerial: string | null | undefined,
  monitoredApp: string | null | undefined,
): RenderResolutionTool {
  const key = detectionContextKey(serial, selectedApp, runSerial, monitoredApp);
  const [stored, setStored] = useState<{ key: string; value: RenderResolution } | null>(null);
  const [detecting, setDetecting] = useState(false);
  const gateRef = useRef(new RequestGate());
  const keyRef = useRef(key);
  keyRef.current = key;

  useEffect(() => {
    const gate = gateRef.current;
    gate.invalidate();
    setStored(null);
    setDetecting(false);
    return () => gate.invalidate();
  }, [key]);

  const detect = useCallback(() => {
    if (serial === '') return;
    const started = keyRef.current;
    setStored(null);
    setDetecting(true);
    void gateRef.current.run(
      () => invokeCommand<RenderResolution>('detect_render_resolution', {
        serial,
        targetApp: selectedApp === '' ? null : selectedApp,
      }),
      {
        isRelevant: () => keyRef.current === started,
        onValue: (reply) => setStored({ key: started, value: checkDetectionReply(reply, selectedApp) }),
        onError: (e) => {
          reportFrontendFailure('检测渲染分辨率', e);
          notify(`检测失败: ${errorText(e)}`, 'error');
        },
        onSettled: () => setDetecting(false),
      },
    );
  }, [serial, selectedApp]);

  const result = useMemo(() => (stored && stored.key === key ? stored.value : null), [stored, key]);
  return { result, detecting, detect };
}
