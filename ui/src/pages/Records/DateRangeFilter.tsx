// The records page's date range: zh-CN calendar at day precision, with a year picker.
import { useState } from 'react';
import { CalendarDate, parseDate, today, getLocalTimeZone } from '@internationalized/date';
import type { DateValue } from '@internationalized/date';
import {
  Button as KitButton, CalendarCell, CalendarGrid, DateInput, DateRangePicker, DateSegment, Dialog, Group, Heading,
  I18nProvider, Label, Popover, RangeCalendar,
} from 'react-aria-components';
import { Icon } from '../../components/Icon';

const FIRST_YEAR = 2015;

function parseDay(text: string): CalendarDate | null {
  if (text === '') return null;
  try {
    return parseDate(text);
  } catch {
    return null;
  }
}

export function DateRangeFilter({ from, to, onChange }: { from: string; to: string; onChange: (from: string, to: string) => void }) {
  const start = parseDay(from);
  const end = parseDay(to);
  // The picker holds only whole ranges; a range the tester set in the wrong order still shows.
  const value = start && end ? { start, end } : null;
  const [focused, setFocused] = useState<DateValue>(() => start ?? today(getLocalTimeZone()));
  const lastYear = Math.max(today(getLocalTimeZone()).year + 1, focused.year);
  const years: number[] = [];
  for (let y = lastYear; y >= Math.min(FIRST_YEAR, focused.year); y--) years.push(y);
  return (
    <I18nProvider locale="zh-CN">
      <DateRangePicker
        className="records-dates"
        granularity="day"
        shouldForceLeadingZeros
        value={value}
        onChange={(v) => onChange(v ? v.start.toString() : '', v ? v.end.toString() : '')}
      >
        <Label className="records-dates-label">测试日期范围</Label>
        <Group className="records-dates-group">
          <DateInput slot="start" aria-label="开始日期" className="records-date-input">
            {(segment) => <DateSegment segment={segment} className="records-date-segment" />}
          </DateInput>
          <span aria-hidden="true">–</span>
          <DateInput slot="end" aria-label="结束日期" className="records-date-input">
            {(segment) => <DateSegment segment={segment} className="records-date-segment" />}
          </DateInput>
          <KitButton className="tv-button tv-button-ghost tv-button-sm tv-button-icon" aria-label="选择测试日期">
            <Icon name="chevronDown" size={14} />
          </KitButton>
        </Group>
        <Popover className="appearance-popover records-calendar-popover" placement="bottom end">
          <Dialog className="records-calendar-dialog">
            <RangeCalendar className="records-calendar" focusedValue={focused} onFocusChange={setFocused}>
              <header className="records-calendar-header">
                <KitButton slot="previous" className="tv-button tv-button-ghost tv-button-sm" aria-label="上个月">‹</KitButton>
                <Heading className="records-calendar-heading" />
                <select
                  aria-label="选择年份"
                  className="records-year"
                  value={focused.year}
                  onChange={(e) => setFocused(focused.set({ year: Number(e.target.value) }))}
                >
                  {years.map((y) => <option key={y} value={y}>{`${y} 年`}</option>)}
                </select>
                <KitButton slot="next" className="tv-button tv-button-ghost tv-button-sm" aria-label="下个月">›</KitButton>
              </header>
              <CalendarGrid>{(date) => <CalendarCell date={date} className="records-calendar-cell" />}</CalendarGrid>
            </RangeCalendar>
          </Dialog>
        </Popover>
      </DateRangePicker>
    </I18nProvider>
  );
}
