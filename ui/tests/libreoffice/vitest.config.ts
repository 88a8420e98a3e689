// The export files opened by LibreOffice: a suite of its own, since it starts a real office program.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/libreoffice/**/*.lo.test.ts'],
    testTimeout: 120_000,
  },
});
