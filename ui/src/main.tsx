import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { inWindowShell, issueEarly } from './lib/bridge';
import { installKeyGuard } from './lib/keyGuard';
import { startTheme } from './lib/theme';
import './styles.css';

// The first screen's data is asked for before the first render; the components take these replies.
if (inWindowShell()) issueEarly([['get_history_update', { runId: '', from: 0 }], ['get_devices', {}]]);
installKeyGuard(window);
startTheme();
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
