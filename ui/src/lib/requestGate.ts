// Lets only the newest of overlapping requests apply its answer.
export interface GateHandlers<T> {
  onValue: (value: T) => void;
  onError: (error: unknown) => void;
  onSettled?: () => void;
  isRelevant?: () => boolean;
}

export class RequestGate {
  private revision = 0;

  invalidate(): void {
    this.revision++;
  }

  async run<T>(request: () => Promise<T>, handlers: GateHandlers<T>): Promise<void> {
    const mine = ++this.revision;
    const current = () => mine === this.revision && (handlers.isRelevant ? handlers.isRelevant() : true);
    let failed = false;
    let failure: unknown;
    let value: T | undefined;
    try {
      value = await request();
    } catch (e) {
      failed = true;
      failure = e;
    }
    if (!current()) return;
    if (!failed) {
      try {
        handlers.onValue(value as T);
      } catch (e) {
        failed = true;
        failure = e;
      }
    }
    if (failed && current()) handlers.onError(failure);
    if (handlers.onSettled && current()) handlers.onSettled();
  }
}
