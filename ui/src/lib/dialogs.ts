// The text prompt and the confirmation, opened from anywhere and answered through a promise.
import { VersionedStore } from './versionedStore';

export interface PromptRequest {
  title: string;
  initial: string;
  confirmLabel: string;
  resolve: (v: string | null) => void;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  tone: 'danger' | 'warning';
  resolve: (v: boolean) => void;
}

/** The prompt's answer: the text trimmed, or nothing when only blanks remain. */
export function promptAnswer(text: string): string | null {
  const t = text.trim();
  return t === '' ? null : t;
}

class DialogStore extends VersionedStore {
  prompt: PromptRequest | null = null;
  confirm: ConfirmRequest | null = null;

  askText = (title: string, initial = '', confirmLabel = '确定'): Promise<string | null> =>
    new Promise((resolve) => {
      this.prompt?.resolve(null);
      this.prompt = { title, initial, confirmLabel, resolve };
      this.changed();
    });

  answerPrompt = (text: string | null) => {
    const p = this.prompt;
    this.prompt = null;
    this.changed();
    p?.resolve(text === null ? null : promptAnswer(text));
  };

  askConfirm = (title: string, message: string, confirmLabel: string, tone: 'danger' | 'warning' = 'danger'): Promise<boolean> =>
    new Promise((resolve) => {
      // A second confirmation replaces the first, which is answered "no".
      this.confirm?.resolve(false);
      this.confirm = { title, message, confirmLabel, tone, resolve };
      this.changed();
    });

  answerConfirm = (yes: boolean) => {
    const c = this.confirm;
    this.confirm = null;
    this.changed();
    c?.resolve(yes);
  };
}

export const dialogs = new DialogStore();
export const askText = dialogs.askText;
export const askConfirm = dialogs.askConfirm;
