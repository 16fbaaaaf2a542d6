import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseTypography } from '../../src/reader/reader-typography.mjs';

test('stored typography is clamped, checked and defaulted', () => {
  const cases = [
    [JSON.stringify({ size: 30, line: 1, face: 'comic' }), { size: 24, line: 1.3, face: 'serif' }],
    [JSON.stringify({ size: '16', line: 1.8, face: 'mono' }), { size: 16, line: 1.8, face: 'mono' }],
    [JSON.stringify({ size: 'big', line: null, face: 'sans' }), { size: 21, line: 1.65, face: 'sans' }],
    ['{not json', { size: 21, line: 1.65, face: 'serif' }],
    [null, { size: 21, line: 1.65, face: 'serif' }],
  ];
  for (const [stored, want] of cases) assert.deepEqual(parseTypography(stored), want);
});
