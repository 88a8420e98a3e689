// Serialises start and stop of a run, with the optional countdown before the start is sent.

export interface ControllerState {
  starting: boolean;
  stopping: boolean;
  countdown: number;
}

export interface StartPlan {
  countdown: number;
  start: () => Promise<unknown>;
  refresh: () => Promise<unknown>;
  onError: (error: unknown) => void;
}

export interface StopPlan {
  stop: () => Promise<unknown>;
  onStopped: () => void;
  refresh: () => Promise<unknown>;
  onSummary: () => void;
  onError: (error: unknown) => void;
}

const ONE_SECOND_MS = 1000;

export class StartStopController {
  private startOp: Promise<void> | null = null;
  private stopOp: Promise<void> | null = null;
  private dispatched = false;
  private cancelledFlag = false;
  private state: ControllerState = { starting: false, stopping: false, countdown: 0 };

  constructor(
    private readonly onChange: (s: ControllerState) => void,
    private readonly wait: () => Promise<void> = () => new Promise((r) => setTimeout(r, ONE_SECOND_MS)),
  ) {}

  get cancelled(): boolean {
    return this.cancelledFlag;
  }

  get busy(): boolean {
    return this.startOp !== null || this.stopOp !== null;
  }

  get snapshot(): ControllerState {
    return this.state;
  }

  private publish(patch: Partial<ControllerState>): void {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  start(plan: StartPlan): Promise<void> {
    if (this.startOp) return this.startOp;
    if (this.stopOp) return Promise.resolve();
    this.cancelledFlag = false;
    this.dispatched = false;
    this.publish({ starting: true });
    const op = (async () => {
      await Promise.resolve();
      try {
        if (this.cancelledFlag) return;
        for (let t = Math.max(0, Math.floor(plan.countdown)); t >= 1; t--) {
          this.publish({ countdown: t });
          await this.wait();
          if (this.cancelledFlag) return;
        }
        this.publish({ countdown: 0 });
        this.dispatched = true;
        try {
          await plan.start();
          await plan.refresh();
        } catch (e) {
          if (!this.cancelledFlag) plan.onError(e);
          await plan.refresh().catch(() => undefined);
        }
      } finally {
        this.startOp = null;
        this.dispatched = false;
        this.publish({ starting: false, countdown: 0 });
      }
    })();
    this.startOp = op;
    return op;
  }

  stop(plan: StopPlan): Promise<void> {
    if (this.stopOp) return this.stopOp;
    const pendingStart = this.startOp;
    const wasDispatched = this.dispatched;
    if (pendingStart) this.cancelledFlag = true;
    this.publish({ stopping: true });
    const op = (async () => {
      await Promise.resolve();
      try {
        if (pendingStart && !wasDispatched) {
          await pendingStart;
          return;
        }
        try {
          await plan.stop();
          plan.onStopped();
          if (pendingStart) await pendingStart;
          await plan.refresh();
          plan.onSummary();
        } catch (e) {
          plan.onError(e);
          if (pendingStart) await pendingStart;
        }
      } finally {
        this.stopOp = null;
        this.publish({ stopping: false });
      }
    })();
    this.stopOp = op;
    return op;
  }
}
