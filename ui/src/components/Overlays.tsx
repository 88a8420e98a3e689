// Toast region and the two modal dialogs of the frame.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { Dialog, Form, Heading, Input, Modal, ModalOverlay, TextField } from 'react-aria-components';
import { dialogs } from '../lib/dialogs';
import { feedback, TOASTS_VISIBLE } from '../lib/feedback';
import { Button } from './controls';
import { Icon } from './Icon';

export function ToastRegion() {
  useSyncExternalStore(feedback.subscribe, feedback.getVersion);
  const visible = feedback.toasts.slice(0, TOASTS_VISIBLE);
  return (
    <div className="tv-toast-region" role="region" aria-label="通知">
      {visible.map((t) => (
        <div key={t.id} className={`tv-toast tv-toast-${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'}>
          <span className="tv-toast-text">
            <span className="tv-toast-title">{t.title}</span>
            {t.description ? <span className="tv-toast-description">{t.description}</span> : null}
          </span>
          {t.action ? (
            <button
              type="button"
              className="tv-toast-action"
              onClick={() => {
                feedback.close(t.id);
                t.action?.onPress();
              }}
            >
              {t.action.label}
            </button>
          ) : null}
          <button type="button" className="tv-toast-close" aria-label="关闭通知" onClick={() => feedback.close(t.id)}>
            <Icon name="x" size={12} />
          </button>
        </div>
      ))}
    </div>
  );
}

function PromptDialog() {
  useSyncExternalStore(dialogs.subscribe, dialogs.getVersion);
  const req = dialogs.prompt;
  const [text, setText] = useState('');
  useEffect(() => {
    if (req) setText(req.initial);
  }, [req]);
  return (
    <ModalOverlay
      isOpen={req !== null}
      isDismissable
      onOpenChange={(open) => !open && dialogs.answerPrompt(null)}
      className="tv-modal-backdrop"
    >
      <Modal className="tv-modal-container">
        <Dialog className="tv-modal-dialog" aria-label={req?.title}>
          <Form
            className="tv-prompt-form"
            onSubmit={(e) => {
              e.preventDefault();
              dialogs.answerPrompt(text);
            }}
          >
            <div className="tv-modal-header">
              <Heading slot="title" className="tv-modal-heading">{req?.title}</Heading>
            </div>
            <div className="tv-modal-body">
              <TextField className="tv-textfield" aria-label={req?.title ?? ''} value={text} onChange={setText} autoFocus>
                <Input className="tv-input" />
              </TextField>
            </div>
            <div className="tv-modal-footer">
              <Button onPress={() => dialogs.answerPrompt(null)}>取消</Button>
              <Button tone="primary" type="submit">{req?.confirmLabel}</Button>
            </div>
          </Form>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

function ConfirmDialog() {
  useSyncExternalStore(dialogs.subscribe, dialogs.getVersion);
  const req = dialogs.confirm;
  return (
    <ModalOverlay
      isOpen={req !== null}
      isDismissable
      onOpenChange={(open) => !open && dialogs.answerConfirm(false)}
      className="tv-alert-dialog-backdrop"
    >
      <Modal className="tv-alert-dialog-container">
        <Dialog role="alertdialog" className="tv-alert-dialog" aria-label={req?.title}>
          <div className="tv-alert-dialog-header">
            <span className={`tv-alert-dialog-icon tone-${req?.tone ?? 'danger'}`}><Icon name="alert" size={18} /></span>
            <Heading slot="title" className="tv-alert-dialog-heading">{req?.title}</Heading>
          </div>
          <div className="tv-alert-dialog-body">{req?.message}</div>
          <div className="tv-alert-dialog-footer">
            <Button onPress={() => dialogs.answerConfirm(false)}>取消</Button>
            <Button tone={req?.tone === 'warning' ? 'warning' : 'danger'} onPress={() => dialogs.answerConfirm(true)}>
              {req?.confirmLabel}
            </Button>
          </div>
        </Dialog>
      </Modal>
    </ModalOverlay>
  );
}

export function Dialogs() {
  return (
    <>
      <PromptDialog />
      <ConfirmDialog />
    </>
  );
}
