// The entry script stays small: it sends the first screen's calls and guards the keys at once; the
// application (app/start.tsx), fetched meanwhile through a module preload, then renders.
import { issueEarly } from './lib/earlyCalls';
import { installKeyGuard } from './lib/keyGuard';
import './styles.css';

issueEarly([['get_history_update', { runId: '', from: 0 }], ['get_devices', {}]]);
installKeyGuard(window);
import('./app/start').then(
  (app) => app.start(),
  (e: unknown) => {
    // Nothing else could show it: the page's own code is what failed to load.
    const root = document.getElementById('root');
    if (root) root.textContent = `界面加载失败：${e instanceof Error ? e.message : String(e)}`;
  },
);
