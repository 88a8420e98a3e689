import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { installKeyGuard } from './lib/keyGuard';
import { startTheme } from './lib/theme';
import './styles.css';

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
