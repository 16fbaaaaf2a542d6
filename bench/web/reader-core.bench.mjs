// Benchmark for src/reader-core.mjs:
//  1. createBookFromText on generated texts of 1, 2 and 4 MiB of UTF-16 code
//     units and on the 10,000,000-unit maximum: min and median time, the time
//     with the build's young objects settled, the time outside GC pauses, and
//     the growth ratio per doubling (goal: linear, at most 2.2 per doubling);
//  2. ReaderSession.tick in the Speed clock: heap growth over a million idle
//     ticks (goal: allocation-free), with an allocating control loop to show
//     that the measurement sees allocation.
// Run: node bench/web/reader-core.bench.mjs   (plain node, prints figures)
import v8 from 'node:v8';
import vm from 'node:vm';
import { performance, PerformanceObserver } from 'node:perf_hooks';
import { createBookFromText, MAX_TEXT_UNITS, ReaderSession } from '../../src/reader-core.mjs';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const MiB = 1 << 20;
const RUNS = Number(process.env.BENCH_RUNS ?? 7);

// ---------------------------------------------------------------------------
// Text generation: deterministic, book-like prose with headings, paragraphs,
// sentence ends, quotes, dashes, emoji and CRLF breaks.

const WORDS = (
  'the of and to a in that it was he for on are as with his they at be this from I have or by one had not but ' +
  'what all were when we there can an your which their said if do will each about how up out them then she many ' +
  'some so these would other into has more her two like him see time could no make than first been its who now ' +
  'people my made over did down only way find use may water long little very after words called just where most ' +
  'know get through back much before go good new write our used me man too any day same right look think also ' +
  'around another came come work three word must because does part even place well such here take why things ' +
  'help put years different away again off went old number great tell men say small every found still between ' +
  'name should home big give air line set own under read last never us left end along while might next sound ' +
  'below saw something thought both few those always looked show large often together asked house world going ' +
  'want school important until form food keep children feet land side without boy once animals life enough took ' +
  'sometimes four head above kind began almost live page got earth need far hand high year mother light parts ' +
  'country father let night following picture being study second eyes soon times story boys since white days ' +
  'ever paper hard near sentence better best across during today others however sure means knew it’s try told ' +
  'young miles sun ways thing whole hear example heard several change answer room sea against top turned learn ' +
  'point city play toward five using himself usually money seen didn’t car morning I’m body upon family later ' +
  'well—maybe café naïve façade 😀 “quoted” (aside)'
).split(' ');

function generateText(units, seed = 12345) {
  let x = seed >>> 0;
  const next = (n) => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x % n;
  };
  const parts = [];
  let length = 0;
  let paragraph = 0;
  while (length < units) {
    let piece;
    if (paragraph % 180 === 0) piece = `Chapter ${paragraph / 180 + 1}: ${WORDS[next(WORDS.length)]}`;
    else {
      const sentences = 1 + next(6);
      const out = [];
      for (let s = 0; s < sentences; s += 1) {
        const n = 4 + next(18);
        const words = [];
        for (let w = 0; w < n; w += 1) words.push(WORDS[next(WORDS.length)]);
        words[0] = words[0].charAt(0).toUpperCase() + words[0].slice(1);
        out.push(`${words.join(next(40) === 0 ? '  ' : ' ')}${['.', '.', '.', '!', '?', '."', '.)'][next(7)]}`);
      }
      piece = out.join(next(9) === 0 ? '\n' : ' ');
    }
    const separator = next(12) === 0 ? '\r\n\r\n' : '\n\n';
    parts.push(piece, separator);
    length += piece.length + separator.length;
    paragraph += 1;
  }
  let text = parts.join('');
  text = text.slice(0, units);
  // do not end on half of a surrogate pair
  const last = text.charCodeAt(text.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) text = `${text.slice(0, -1)}x`;
  return text;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function heapUsed() {
  return v8.getHeapStatistics().used_heap_size;
}

// ---------------------------------------------------------------------------

const gcEvents = [];
const observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) gcEvents.push(e); });
observer.observe({ entryTypes: ['gc'] });
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 20));
/** GC entries (count, total ms) that started inside [t0, t1]; call after nextTask(). */
function gcWithin(t0, t1) {
  const inside = gcEvents.filter((e) => e.startTime >= t0 && e.startTime <= t1);
  return { count: inside.length, ms: inside.reduce((sum, e) => sum + e.duration, 0) };
}

console.log(`reader-core benchmark — node ${process.version}`);
console.log('');
console.log(`1. createBookFromText (${RUNS} rounds, sizes interleaved round-robin; min and median per size)`);

// warm up the scanner and the JIT on small texts
for (let i = 0; i < 5; i += 1) createBookFromText({ id: 'w', title: '', author: '', text: generateText(256 * 1024, 7 + i) });

const sizes = [
  ['1 MiB', MiB],
  ['2 MiB', 2 * MiB],
  ['4 MiB', 4 * MiB],
  ['max (10,000,000)', MAX_TEXT_UNITS],
];
const texts = sizes.map(([, units]) => generateText(units));
const samples = sizes.map(() => []);
for (let round = 0; round < RUNS; round += 1) {
  for (let k = 0; k < sizes.length; k += 1) {
    gc();
    await nextTask();
    gcEvents.length = 0;
    const t0 = performance.now();
    let model = createBookFromText({ id: 'bench', title: 'Bench', author: 'Quirevale', text: texts[k] });
    const t1 = performance.now();
    gc({ type: 'minor' }); // settle: promote what the build left in the young generation
    const t2 = performance.now();
    model = null;
    await nextTask();
    const g = gcWithin(t0, t1);
    samples[k].push({ ms: t1 - t0, settled: t2 - t0, gcMs: g.ms, gcs: g.count });
  }
}
const rows = [];
let model = null;
for (let k = 0; k < sizes.length; k += 1) {
  const [label, units] = sizes[k];
  // retained memory of one model, measured apart from the timed runs
  model = null; // the previous size's model must not count in `before`
  gc();
  const before = heapUsed();
  model = createBookFromText({ id: 'bench', title: 'Bench', author: 'Quirevale', text: texts[k] });
  gc();
  const retained = heapUsed() - before;
  const list = samples[k];
  rows.push({
    label,
    units,
    ms: median(list.map((x) => x.ms)),
    min: Math.min(...list.map((x) => x.ms)),
    mutator: median(list.map((x) => x.ms - x.gcMs)),
    settled: Math.min(...list.map((x) => x.settled)),
    gcs: median(list.map((x) => x.gcs)),
    tokens: model.tokens.length,
    sentences: model.sentences.length,
    paragraphs: model.paragraphs.length,
    chapters: model.chapters.length,
    retained,
  });
}
model = null;
console.log(
  `   ${'text'.padEnd(18)}${'units'.padStart(11)}${'tokens'.padStart(10)}${'sentences'.padStart(11)}${'paras'.padStart(8)}${'outline'.padStart(9)}${'min ms'.padStart(9)}${'median'.padStart(9)}${'settled'.padStart(9)}${'non-GC'.padStart(9)}${'GCs'.padStart(5)}${'ns/unit'.padStart(9)}${'model MB'.padStart(10)}${'B/token'.padStart(9)}`,
);
for (const r of rows) {
  console.log(
    `   ${r.label.padEnd(18)}${String(r.units).padStart(11)}${String(r.tokens).padStart(10)}${String(r.sentences).padStart(11)}${String(r.paragraphs).padStart(8)}${String(r.chapters).padStart(9)}${r.min.toFixed(1).padStart(9)}${r.ms.toFixed(1).padStart(9)}${r.settled.toFixed(1).padStart(9)}${r.mutator.toFixed(1).padStart(9)}${String(r.gcs).padStart(5)}${((r.min / r.units) * 1e6).toFixed(1).padStart(9)}${(r.retained / MiB).toFixed(1).padStart(10)}${(r.retained / r.tokens).toFixed(0).padStart(9)}`,
  );
}
const ratio = (a, b, key) => rows[b][key] / rows[a][key];
const show = (key) => `1→2 MiB ${ratio(0, 1, key).toFixed(2)}×, 2→4 MiB ${ratio(1, 2, key).toFixed(2)}×`;
console.log(`   growth per doubling, min time:    ${show('min')}   (goal ≤ 2.2)`);
console.log(`   growth per doubling, median time: ${show('ms')}`);
console.log(`   growth per doubling, min settled: ${show('settled')}   (build + one minor GC that promotes what it left young)`);
console.log(`   growth per doubling, non-GC time: ${show('mutator')}   (median time minus the GC pauses inside the build)`);
const perUnit = (r, key) => r[key] / r.units;
console.log(`   time per unit at the maximum vs 4 MiB: ${(perUnit(rows[3], 'min') / perUnit(rows[2], 'min')).toFixed(2)}× min, ${(perUnit(rows[3], 'settled') / perUnit(rows[2], 'settled')).toFixed(2)}× settled, ${(perUnit(rows[3], 'mutator') / perUnit(rows[2], 'mutator')).toFixed(2)}× non-GC (1.00 = linear)`);
const linear = ratio(0, 1, 'min') <= 2.2 && ratio(1, 2, 'min') <= 2.2;
console.log(`   linear within the goal (min time): ${linear ? 'yes' : 'NO'}`);
texts.length = 0;

// ---------------------------------------------------------------------------

console.log('');
const TICKS = Number(process.env.BENCH_TICKS ?? 1_000_000);
console.log(`2. ReaderSession.tick, ${TICKS.toLocaleString('en')} ticks per case`);
console.log('   heap growth with no GC inside the loop is exactly what the loop allocated');
const tickModel = createBookFromText({ id: 'tick', title: '', author: '', text: generateText(64 * 1024, 99) });

// Frame timestamps arrive as numbers the page already holds; keep them boxed
// beforehand (generic elements) so the loop measures tick, not the caller.
const STAMPS = [{}];
for (let i = 1; i < 4096; i += 1) STAMPS.push(i * 0.1 + 0.05);
STAMPS[0] = 0.05;

async function measure(label, session, loop) {
  loop(session, 20_000); // warm up (let the JIT optimise) first
  gc();
  await nextTask();
  gcEvents.length = 0;
  const before = heapUsed();
  const t0 = performance.now();
  loop(session, TICKS);
  const t1 = performance.now();
  const grown = heapUsed() - before;
  await nextTask(); // gc entries are delivered asynchronously
  const collections = gcWithin(t0, t1).count;
  const ms = t1 - t0;
  console.log(
    `   ${label.padEnd(58)} ${ms.toFixed(1).padStart(6)} ms ${((ms * 1e6) / TICKS).toFixed(1).padStart(5)} ns/op   heap +${String(grown).padStart(9)} B   GCs in loop: ${collections}`,
  );
  return { grown, collections };
}

let sink = null; // keeps the control's results alive, so its allocation cannot be optimised away
const idle = [];
{
  const noop = { tick() {} };
  await measure('baseline: a no-op tick (the probe\'s own noise floor)', noop, (s, n) => { for (let i = 0; i < n; i += 1) s.tick(STAMPS[i & 4095]); });
}
{
  const session = new ReaderSession(tickModel);
  session.setMode('speed');
  idle.push(await measure('Speed, paused', session, (s, n) => { for (let i = 0; i < n; i += 1) s.tick(STAMPS[i & 4095]); }));
}
{
  const session = new ReaderSession(tickModel, { wpm: 300, chunkSize: 3 }); // a chunk every 600 ms
  session.setMode('speed');
  session.subscribe(() => {});
  session.play(0);
  idle.push(await measure('Speed, playing, no chunk due (stamps 0.05 to 409.55 ms)', session, (s, n) => { for (let i = 0; i < n; i += 1) s.tick(STAMPS[i & 4095]); }));
  console.log(`      token stayed at ${session.state.token}, still playing: ${session.state.playing}`);
}
{
  const session = new ReaderSession(tickModel);
  session.setMode('speed');
  session.subscribe(() => {});
  session.play(0);
  idle.push(await measure('Speed, playing, no chunk due (integer stamps)', session, (s, n) => { for (let i = 0; i < n; i += 1) s.tick(i % 500); }));
}
for (const mode of ['page', 'follow']) {
  const session = new ReaderSession(tickModel);
  session.setMode(mode);
  session.play(0);
  idle.push(await measure(`${mode[0].toUpperCase()}${mode.slice(1)}, playing (the clock does not run)`, session, (s, n) => { for (let i = 0; i < n; i += 1) s.tick(STAMPS[i & 4095]); }));
}
{
  const session = new ReaderSession(tickModel);
  const control = await measure('control: snapshot() per iteration (allocates)', session, (s, n) => { for (let i = 0; i < n; i += 1) sink = s.snapshot(); });
  console.log(`      the control shows the probe sees allocation (${control.collections} GCs, heap +${(control.grown / MiB).toFixed(1)} MB)`);
}
observer.disconnect();
if (sink === null) throw new Error('control did not run');
// An allocation per tick would be at least 16 bytes (one boxed number), i.e.
// 16 MB over a million ticks and several scavenges; what remains is the JIT's
// own one-off bookkeeping, which does not grow with the tick count.
const clean = idle.every((r) => r.collections === 0 && r.grown / TICKS < 1);
const worst = Math.max(...idle.map((r) => r.grown));
console.log(`   idle ticks allocation-free: ${clean ? 'yes' : 'NO'} (no GC in any idle loop; largest heap growth ${worst} B over ${TICKS.toLocaleString('en')} ticks = ${(worst / TICKS).toFixed(4)} B/tick)`);
