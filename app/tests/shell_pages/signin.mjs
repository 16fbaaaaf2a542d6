import { invoke, listen, report, run, settle } from './harness.mjs';

// Opens the sign-in window twice, tries to lead it off the marketplace sites
// and into a new window, closes it, and reports what the page heard.
run(async () => {
  const closed = [];
  let heard;
  const first = new Promise((resolve) => { heard = resolve; });
  await listen('amazon-window-closed', (e) => {
    closed.push(e.payload);
    heard();
  });
  const opened = [await settle(invoke('open_amazon_signin')), await settle(invoke('open_amazon_signin'))];
  await report('opened', opened);
  const refused = [];
  for (const uri of ['http://www.amazon.com/', 'https://www.amazon.com:8443/', 'https://user@www.amazon.com/',
    'https://www.notamazon.com/', 'quirevale://localhost/index.html']) {
    refused.push(...await invoke('test_signin_load', { uri }));
  }
  await report('refused', [...new Set(refused)]);
  await invoke('test_signin_script', { script: "window.open('https://www.amazon.com/gp/help', '_blank')" });
  await report('window', await invoke('test_signin_info'));
  await invoke('test_close_signin');
  await first;
  // Events reach the page in the order the shell sends them: once one sent
  // after the close has arrived, so has any second close the window's end sent.
  let marked;
  const marker = new Promise((resolve) => { marked = resolve; });
  await listen('test-after-close', () => marked());
  await invoke('test_emit_from_worker', { events: [{ event: 'test-after-close', payload: null }] });
  await marker;
  await report('closed', closed);
});
