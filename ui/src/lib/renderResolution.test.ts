import { describe, expect, it } from 'vitest';
import {
  checkDetectionReply,
  detectionContextKey,
  evidenceText,
  observationTimeText,
  rectText,
  sizeText,
  submittedBufferText,
} from './renderResolution';
import type { RenderResolution } from './renderResolution';

const fmt = { dateTime: (ms: number) => `D${ms}`, time: (ms: number) => `T${ms}` };

function result(over: Partial<RenderResolution> = {}): RenderResolution {
  return {
    detected: true,
    screen_width: 1080,
    screen_height: 2400,
    source: 'surface_proto',
    buffer_width: 810,
    buffer_height: 1800,
    upscale_status: 'surface_scaling',
    upscale_evidence: [],
    evidence: ['protobuf 图层 a（ID 1），包名或父层组件精确匹配'],
    warning: '提交缓冲和合成裁剪均不等同于游戏引擎内部渲染分辨率。',
    target_package: 'com.a.b',
    observed_package: 'com.a.b',
    target_uid: 10123,
    identity_status: 'exact_package',
    layer_id: '1',
    layer_name: 'a',
    display_id: '0',
    source_crop: { left: 0, top: 0, right: 810, bottom: 1800 },
    destination_frame: { left: 0, top: 0, right: 1080, bottom: 2400 },
    destination_space: 'display',
    rotation_degrees: 0,
    evidence_level: 'consistent',
    dynamic_resolution: false,
    observations: [1, 2, 3].map((i) => ({
      timestamp_ms: 1000 + i,
      status: 'matched',
      buffer_width: 810,
      buffer_height: 1800,
      candidate_count: 1,
      evidence: ['protobuf 图层 a（ID 1），包名或父层组件精确匹配'],
    })),
    ...over,
  };
}

describe('texts of the result panel', () => {
  it.each([
    [1782, 810.5, '1782×810.5'],
    [1782.126, 810, '1782.13×810'],
    [0, 810, '未知'],
    [Number.NaN, 1, '未知'],
    [null, 1, '未知'],
  ])('size %s by %s', (w, h, want) => expect(sizeText(w, h)).toBe(want));

  it('rectangles', () => {
    expect(rectText({ left: 0, top: 0, right: 1280, bottom: 720 })).toBe('1280×720，位置 (0, 0)–(1280, 720)');
    expect(rectText(null)).toBe('未知');
  });

  it.each([
    ['geom_buffer', true, '810×1800'],
    ['surface_proto', false, '未知'],
    ['hwc_source_crop', true, '未知'],
  ])('submitted buffer from %s (detected %s)', (source, detected, want) =>
    expect(submittedBufferText(result({ source, detected }))).toBe(want),
  );

  it('observation time: none, one distinct, a span', () => {
    expect(observationTimeText(result({ observations: [] }), fmt)).toBe('未记录');
    const same = result();
    same.observations.forEach((o) => (o.timestamp_ms = 5));
    expect(observationTimeText(same, fmt)).toBe('D5');
    expect(observationTimeText(result(), fmt)).toBe('D1001–T1003');
  });
});

describe('evidence text', () => {
  it('lists the facts, each observation and the caveats, repeats once', () => {
    const lines = evidenceText(result({ dynamic_resolution: true, upscale_evidence: ['全局设置：x'] }), fmt).split('\n');
    expect(lines.slice(0, 11)).toEqual([
      '目标应用：com.a.b',
      '观测前台：com.a.b',
      '应用提交缓冲：810×1800',
      '源裁剪：810×1800，位置 (0, 0)–(810, 1800)',
      '目标区域：1080×2400，位置 (0, 0)–(1080, 2400)（显示坐标）',
      '屏幕输出：1080×2400',
      '图层归属：包名匹配，UID 10123',
      '证据等级：多次观测一致',
      '证据来源：SurfaceFlinger 图层快照',
      '合成缩放：合成阶段放大',
      '观测时间：D1001–T1003',
    ]);
    expect(lines).toContain('图层：a（ID 1）');
    expect(lines).toContain('合成旋转：0°');
    expect(lines).toContain('T1002 · 已匹配活动缓冲 · 缓冲 810×1800 · 候选 1');
    // The same evidence line of three observations and the result appears once.
    expect(lines.filter((l) => l.startsWith('protobuf 图层'))).toHaveLength(1);
    expect(lines.slice(-3)).toEqual([
      '全局设置：x',
      '说明：提交缓冲和合成裁剪均不等同于游戏引擎内部渲染分辨率。',
      '提交缓冲、源裁剪与合成目标区域不代表游戏引擎内部渲染尺寸。',
    ]);
  });

  it('a result without a layer names no layer, display or rotation', () => {
    const text = evidenceText(
      result({ layer_id: null, layer_name: null, display_id: null, rotation_degrees: null, identity_status: '', target_uid: null }),
      fmt,
    );
    expect(text).not.toContain('图层：');
    expect(text).not.toContain('显示设备：');
    expect(text).toContain('图层归属：图层归属未确认\n');
  });
});

describe('detection context', () => {
  it('follows the monitored app only without a selected app and on the run device', () => {
    expect(detectionContextKey('s1', '', 's1', 'com.game')).toBe('["s1","","com.game"]');
    expect(detectionContextKey('s1', '', 's2', 'com.game')).toBe('["s1","",""]');
    expect(detectionContextKey('s1', 'com.a', 's1', 'com.game')).toBe('["s1","com.a",""]');
  });

  it('refuses a reply for another app than the selected one', () => {
    expect(() => checkDetectionReply(result({ target_package: 'com.x' }), 'com.a.b')).toThrow(
      '检测返回的应用与当前选择不一致，请重新检测',
    );
    expect(checkDetectionReply(result({ target_package: 'com.x' }), '').target_package).toBe('com.x');
  });
});
