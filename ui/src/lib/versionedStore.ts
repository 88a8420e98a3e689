// The base of the small stores React reads through useSyncExternalStore: each change bumps a
// version, which is the snapshot React compares.
export class VersionedStore {
  private readonly listeners = new Set<() => void>();
  private version = 0;

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getVersion = () => this.version;
  protected changed() {
    this.version++;
    for (const fn of this.listeners) fn();
  }
}
