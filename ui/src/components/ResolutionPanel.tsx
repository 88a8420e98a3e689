// The latest render-resolution result, above the pages while it is in force.
import { Icon } from './Icon';
import {
  evidenceLevel,
  evidenceLevelText,
  evidenceText,
  evidenceTone,
  observationTimeText,
  rectSizeText,
  RESOLUTION_CAVEAT_LINE,
  sizeText,
  spaceText,
  submittedBufferText,
  upscaleText,
} from '../lib/renderResolution';
import type { RenderResolution } from '../lib/renderResolution';

export function ResolutionPanel({ result }: { result: RenderResolution }) {
  const level = evidenceLevel(result);
  return (
    <section className="tv-resolution-panel" aria-label="分辨率检测结果">
      <div className="tv-resolution-head">
        <Icon name="ruler" size={14} />
        <b>{`提交缓冲 ${submittedBufferText(result)}`}</b>
        <span className={`tv-badge ${evidenceTone(level)}`}>{evidenceLevelText(level)}</span>
        {result.dynamic_resolution ? <span className="tv-badge warning">观测到尺寸变化</span> : null}
      </div>
      <div className="tv-resolution-values">
        <span>{`源裁剪 ${rectSizeText(result.source_crop)}`}</span>
        <span>{`目标区域 ${rectSizeText(result.destination_frame)}（${spaceText(result.destination_space)}）`}</span>
        <span>{`屏幕 ${sizeText(result.screen_width, result.screen_height)}`}</span>
        <span>{upscaleText(result.upscale_status)}</span>
      </div>
      <div className="tv-resolution-line muted">
        {`目标 ${result.target_package || '未记录'} · 观测时间 ${observationTimeText(result)}`}
      </div>
      <div className="tv-resolution-line muted">{RESOLUTION_CAVEAT_LINE}</div>
      <details className="tv-resolution-evidence">
        <summary>查看检测证据</summary>
        <pre>{evidenceText(result)}</pre>
      </details>
    </section>
  );
}
