// Thin wrappers of the component kit, dressed with our own tv- classes.
import type { ReactNode } from 'react';
import {
  Button as KitButton,
  Checkbox as KitCheckbox,
  Dialog,
  Group,
  Heading,
  Input,
  Label,
  ListBox,
  ListBoxItem,
  Modal,
  ModalOverlay,
  NumberField as KitNumberField,
  Popover,
  SearchField as KitSearchField,
  Select as KitSelect,
  SelectValue,
  Switch as KitSwitch,
  TextField as KitTextField,
  ToggleButton,
  Tooltip,
  TooltipTrigger,
} from 'react-aria-components';
import { Icon } from './Icon';

export type Tone = 'primary' | 'secondary' | 'success' | 'danger' | 'warning' | 'ghost';

export interface ButtonProps {
  tone?: Tone;
  size?: 'sm' | 'md';
  fullWidth?: boolean;
  iconOnly?: boolean;
  isDisabled?: boolean;
  isPending?: boolean;
  onPress?: () => void;
  title?: string;
  'aria-label'?: string;
  className?: string;
  type?: 'button' | 'submit';
  children?: ReactNode;
  slot?: string;
}

export function Button({ tone = 'secondary', size = 'sm', fullWidth, iconOnly, isPending, className, title, children, ...rest }: ButtonProps) {
  const classes = [
    'tv-button',
    `tv-button-${tone}`,
    `tv-button-${size}`,
    fullWidth ? 'tv-button-full' : '',
    iconOnly ? 'tv-button-icon' : '',
    isPending ? 'is-pending' : '',
    className ?? '',
  ].filter(Boolean).join(' ');
  const button = (
    <KitButton {...rest} className={classes} aria-busy={isPending ? true : undefined}>
      {children}
    </KitButton>
  );
  // Icon-only buttons show their name as a tooltip; others only an explicit title.
  const tip = title ?? (iconOnly ? rest['aria-label'] : undefined);
  if (tip) {
    return (
      <TooltipTrigger delay={500} closeDelay={100}>
        {button}
        <Tooltip className="tv-tooltip" offset={6}>{tip}</Tooltip>
      </TooltipTrigger>
    );
  }
  return button;
}

export function Checkbox({ isSelected, onChange, children, className }: { isSelected: boolean; onChange: (v: boolean) => void; children: ReactNode; className?: string }) {
  return (
    <KitCheckbox isSelected={isSelected} onChange={onChange} className={`tv-checkbox ${className ?? ''}`}>
      <span className="tv-checkbox-box" aria-hidden="true">{isSelected ? <Icon name="check" size={12} /> : null}</span>
      {children}
    </KitCheckbox>
  );
}

export function Switch({ isSelected, onChange, children }: { isSelected: boolean; onChange: (v: boolean) => void; children?: ReactNode }) {
  return (
    <KitSwitch isSelected={isSelected} onChange={onChange} className="tv-switch">
      <span className="tv-switch-track" aria-hidden="true"><span className="tv-switch-thumb" /></span>
      {children}
    </KitSwitch>
  );
}

export interface SelectOption {
  value: string;
  label: string;
}

export function Select({ label, options, value, onChange, isDisabled, placeholder = '选择' }: {
  label: string; options: SelectOption[]; value: string; onChange: (v: string) => void; isDisabled?: boolean; placeholder?: string;
}) {
  return (
    <KitSelect
      className="tv-select"
      aria-label={label}
      selectedKey={value === '' ? null : value}
      onSelectionChange={(k) => k !== null && onChange(String(k))}
      isDisabled={isDisabled}
      placeholder={placeholder}
    >
      <KitButton className="tv-select-trigger">
        <SelectValue />
        <Icon name="chevronDown" size={14} />
      </KitButton>
      <Popover className="tv-select-popover">
        <ListBox className="tv-select-list">
          {options.map((o) => (
            <ListBoxItem key={o.value} id={o.value} textValue={o.label} className="tv-select-item">{o.label}</ListBoxItem>
          ))}
        </ListBox>
      </Popover>
    </KitSelect>
  );
}

export function NumberField({ label, value, onChange, minValue, maxValue, step = 1, isDisabled }: {
  label?: string; value: number; onChange: (v: number) => void; minValue?: number; maxValue?: number; step?: number; isDisabled?: boolean;
}) {
  return (
    <KitNumberField
      className={label ? 'tv-number tv-number-with-label' : 'tv-number'}
      value={value}
      onChange={(v) => onChange(Number.isFinite(v) ? v : 0)}
      minValue={minValue}
      maxValue={maxValue}
      step={step}
      isDisabled={isDisabled}
      formatOptions={{ useGrouping: false, maximumFractionDigits: 0 }}
    >
      {label ? <Label className="tv-number-label">{label}</Label> : null}
      <Group className="tv-number-group">
        <Input className="tv-input" />
      </Group>
    </KitNumberField>
  );
}

export function TextField({ label, value, onChange, placeholder, autoFocus }: {
  label: string; value: string; onChange: (v: string) => void; placeholder?: string; autoFocus?: boolean;
}) {
  return (
    <KitTextField className="tv-textfield" aria-label={label} value={value} onChange={onChange} autoFocus={autoFocus}>
      <Input className="tv-input" placeholder={placeholder} />
    </KitTextField>
  );
}

export function SearchField({ label, value, onChange, placeholder, autoFocus }: {
  label: string; value: string; onChange: (v: string) => void; placeholder?: string; autoFocus?: boolean;
}) {
  return (
    <KitSearchField className="tv-search" aria-label={label} value={value} onChange={onChange} autoFocus={autoFocus}>
      <Icon name="search" size={14} />
      <Input className="tv-input" placeholder={placeholder} />
      <KitButton className="tv-search-clear" aria-label="清除">
        <Icon name="x" size={12} />
      </KitButton>
    </KitSearchField>
  );
}

export function Drawer({ isOpen, onClose, title, description, side = 'right', children }: {
  isOpen: boolean; onClose: () => void; title: string; description?: string; side?: 'left' | 'right'; children: ReactNode;
}) {
  return (
    <ModalOverlay
      isOpen={isOpen}
      onOpenChange={(open) => !open && onClose()}
      isDismissable
      className="tv-drawer-backdrop"
    >
      <Modal className={`tv-drawer tv-drawer-${side}`}>
        <Dialog className="tv-drawer-content" aria-label={title}>
          <header className="tv-drawer-header">
            <div>
              <Heading slot="title" className="tv-drawer-title">{title}</Heading>
              {description ? <p className="tv-drawer-description">{description}</p> : null}
            </div>
            <Button tone="ghost" iconOnly aria-label={`关闭${title}`} onPress={onClose}>
              <Icon name="x" />
            </Button>
          </header>
          <div className="tv-drawer-body">{children}</div>
          <footer className="tv-drawer-footer">
            <Button tone="primary" onPress={onClose}>完成</Button>
          </footer>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

export function EmptyState({ title, description, icon = 'database', actionLabel, onAction }: {
  title: string; description: string; icon?: string; actionLabel?: string; onAction?: () => void;
}) {
  return (
    <div className="tv-empty">
      <Icon name={icon} size={28} />
      <strong>{title}</strong>
      <p>{description}</p>
      {actionLabel && onAction ? <Button onPress={onAction}>{actionLabel}</Button> : null}
    </div>
  );
}

/** A pressable chip that flips a metric on or off. */
export function MetricToggle({ label, isOn, onToggle, ariaLabel }: { label: string; isOn: boolean; onToggle: () => void; ariaLabel?: string }) {
  return (
    <ToggleButton
      className={isOn ? 'ov-check tv-metric-toggle on' : 'ov-check tv-metric-toggle'}
      isSelected={isOn}
      onChange={onToggle}
      aria-label={ariaLabel}
    >
      <span>{label}</span>
      {isOn ? <span className="indicator">✓</span> : null}
    </ToggleButton>
  );
}

/** A checkbox with the colour dot of a CPU core. */
export function CoreToggle({ label, color, isOn, onChange }: { label: string; color: string; isOn: boolean; onChange: (v: boolean) => void }) {
  return (
    <KitCheckbox isSelected={isOn} onChange={onChange} className={isOn ? 'tv-checkbox core-toggle on' : 'tv-checkbox core-toggle'}>
      <span className="tv-checkbox-box" aria-hidden="true">{isOn ? <Icon name="check" size={12} /> : null}</span>
      <span className="core-dot" style={{ background: color }} />
      {label}
    </KitCheckbox>
  );
}
