import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spokenParts } from '../../src/reader/speech-parts.mjs';

const lengths = (parts) => parts.map((p) => p.text.length);

test('speech parts cover the text from the start offset without gaps', () => {
  const text = 'Lead in. ' + 'word '.repeat(1500);
  const parts = spokenParts(text, 9);
  assert.equal(parts[0].start, 9);
  for (let k = 1; k < parts.length; k += 1) assert.equal(parts[k].start, parts[k - 1].end);
  assert.equal(parts.at(-1).end, text.length);
  assert.equal(parts.map((p) => p.text).join(''), text.slice(9));
  for (const p of parts) assert.ok(p.text.length <= 2400);
});

test('speech part cuts: markers first, then white space, then code points', () => {
  const cases = [
    // no marker, no white space at all: plain 2400-unit cuts
    { text: 'x'.repeat(5000), want: [2400, 2400, 200] },
    // a ". " early (within 800) does not count; the later line feed does
    { text: 'a'.repeat(100) + '. ' + 'b'.repeat(1000) + '\n' + 'c'.repeat(3000), want: [1103, 2400, 600] },
    // a ". " more than 800 units in wins over later commas
    { text: 'a'.repeat(900) + '. ' + 'b'.repeat(100) + ', ' + 'c'.repeat(2000), want: [902, 2102] },
    // no marker: the cut inside a word backs off to the last blank
    { text: 'a'.repeat(2390) + ' ' + 'b'.repeat(20), want: [2391, 20] },
    // a blank right at the cut splits nothing
    { text: 'a'.repeat(2400) + ' ' + 'b'.repeat(20), want: [2400, 21] },
  ];
  for (const { text, want } of cases) assert.deepEqual(lengths(spokenParts(text)), want);
});

test('a part without white space never splits a surrogate pair', () => {
  const text = 'a' + '😀'.repeat(1500);
  const parts = spokenParts(text);
  assert.equal(parts[0].text.length, 2399);
  for (const p of parts) {
    const last = p.text.charCodeAt(p.text.length - 1);
    assert.ok(!(last >= 0xd800 && last <= 0xdbff), 'no lone high surrogate at a part end');
  }
  assert.equal(parts.map((p) => p.text).join(''), text);
});
