// The application's start, once the entry script has sent the first screen's calls: the theme, then
// the first render.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { startTheme } from '../lib/theme';
import { App } from './App';

export function start(): void {
  startTheme();
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
