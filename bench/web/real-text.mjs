// Real text for the page benchmarks, made at run time from what this system
// ships, so nothing is copied into the tree. Synthetic bench text has long
// paragraphs, none repeated; real text has the shapes the synthetic misses:
//  - "licences": the licence texts in a row, again and again, to the size
//    asked: lines wrapped at about 72 columns, every paragraph repeated;
//  - "docs": package copyright notes and change logs, package by package:
//    tens of thousands of short paragraphs, many repeated lines ("--" in
//    every change log trailer);
//  - "changelogs": the change logs alone, the shortest paragraphs of all.
// Each is cut at a paragraph end at or below the size in UTF-8 bytes. The
// same system gives the same text; the sources are listed with `realSources`.
import { existsSync, lstatSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';

const LICENCES = '/usr/share/common-licenses';
const DOCS = '/usr/share/doc';

const utf8 = new TextDecoder('utf-8'); // ill-formed bytes become U+FFFD

// The file's text with LF line ends, no NUL or other control codes but tab
// and LF, and no blank lines at its ends.
function cleanText(bytes) {
  return utf8
    .decode(bytes)
    .replace(/\r\n?/g, '\n')
    .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, ' ')
    .replace(/^\s*\n|\s+$/g, '');
}

const sorted = (names) => [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

/** The files each kind is made of, in their order (links to another licence are left out). */
export function realSources(kind) {
  if (kind === 'licences') {
    if (!existsSync(LICENCES)) return [];
    return sorted(readdirSync(LICENCES))
      .map((name) => path.join(LICENCES, name))
      .filter((file) => lstatSync(file).isFile());
  }
  if (kind === 'docs' || kind === 'changelogs') {
    if (!existsSync(DOCS)) return [];
    const files = [];
    for (const pkg of sorted(readdirSync(DOCS))) {
      const dir = path.join(DOCS, pkg);
      let names;
      try {
        if (!lstatSync(dir).isDirectory()) continue;
        names = readdirSync(dir);
      } catch {
        continue;
      }
      if (kind === 'docs' && names.includes('copyright')) files.push(path.join(dir, 'copyright'));
      for (const name of sorted(names)) {
        if (/^changelog.*\.gz$/.test(name)) files.push(path.join(dir, name));
      }
    }
    return files.filter((file) => {
      try {
        return lstatSync(file).isFile();
      } catch {
        return false;
      }
    });
  }
  throw new RangeError(`unknown real text "${kind}": licences, docs or changelogs`);
}

function readSource(file) {
  try {
    const bytes = readFileSync(file);
    return cleanText(file.endsWith('.gz') ? gunzipSync(bytes) : bytes);
  } catch {
    return ''; // unreadable or not gzip after all: left out
  }
}

/**
 * `bytes` of real text of one kind ("licences", "docs" or "changelogs"), its pieces joined
 * by blank lines; "licences" starts over from its first file until the size
 * is reached, the others do so only if the system's documentation runs out.
 * Throws when the system has none of it.
 */
export function realText(kind, bytes) {
  const files = realSources(kind);
  const read = new Map(); // the licences are read once, however often they repeat
  const pieces = [];
  let size = 0;
  for (let round = 0; size < bytes; round += 1) {
    let added = 0;
    for (const file of files) {
      let piece = read.get(file);
      if (piece === undefined) {
        piece = readSource(file);
        if (kind === 'licences') read.set(file, piece);
      }
      if (piece === '') continue;
      const cost = Buffer.byteLength(piece) + 2;
      if (size + cost > bytes) {
        // The last piece is cut at a paragraph end that still fits.
        const room = bytes - size - 2;
        const cut = cutAtParagraph(piece, room);
        if (cut !== '') pieces.push(cut);
        size = bytes;
        break;
      }
      pieces.push(piece);
      size += cost;
      added += 1;
    }
    if (added === 0 && size < bytes) {
      if (pieces.length === 0) throw new Error(`no ${kind} text on this system (${kind === 'licences' ? LICENCES : DOCS})`);
      break; // everything there was fits below the size
    }
  }
  return `${pieces.join('\n\n')}\n`;
}

// The longest run of whole paragraphs of `text` that fits in `room` bytes.
function cutAtParagraph(text, room) {
  if (room <= 0) return '';
  // Decoding the first `room` bytes drops a character cut in two.
  const head = utf8.decode(Buffer.from(text).subarray(0, room + 1)).replace(/\uFFFD$/, '');
  const fits = head.length > 0 && Buffer.byteLength(head) <= room ? head : head.slice(0, -1);
  const at = fits.length === text.length ? fits.length : fits.lastIndexOf('\n\n');
  return at <= 0 ? '' : text.slice(0, at).replace(/\s+$/, '');
}

/** How a real text is made up, for a bench's heading. */
export function describeText(text) {
  const paragraphs = text.split(/\n[ \t\r]*\n/).filter((p) => p.trim() !== '');
  const distinct = new Set(paragraphs).size;
  return {
    bytes: Buffer.byteLength(text),
    paragraphs: paragraphs.length,
    distinct,
    words: text.split(/\s+/).filter(Boolean).length,
  };
}
