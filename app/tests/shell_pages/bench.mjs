// Time from invoke to the parsed answer for large answers, and the peak
// memory of the UI and web processes while they are answered.
import { invoke, report, run } from './harness.mjs';

const book = { authorDir: 'A', titleDir: 'T' };
const RUNS = 5;

run(async () => {
  const cases = [
    ['audio-100MiB', 'get_book_audio', { ...book, chapter: 1 }],
    ['audio-16MiB', 'get_book_audio', { ...book, chapter: 0 }],
    ['text-8MiB', 'read_book_text', book],
  ];
  for (const [name, cmd, args] of cases) {
    const idle = await invoke('test_reset_peaks');
    const ms = [];
    let size = 0;
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      let answer = await invoke(cmd, args);
      ms.push(Math.round(performance.now() - t0));
      size = (answer.data_base64 || answer.text).length;
      answer = null;
    }
    await report(name, { ms, size, idle, peak: await invoke('test_peaks') });
  }
});
