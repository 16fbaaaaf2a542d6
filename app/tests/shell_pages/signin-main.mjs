import { invoke, report } from './harness.mjs';

// Closing the main window while the sign-in window is open ends the program.
(async () => {
  await report('opened', await invoke('open_amazon_signin'));
  await invoke('test_close_main');
})().catch((e) => report('page-error', String(e)));
