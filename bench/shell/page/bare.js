// The program's first call, as its page makes it, and nothing else.
window.__TAVRIN_BRIDGE__.invoke('get_history_update', { runId: '', from: 0 });
