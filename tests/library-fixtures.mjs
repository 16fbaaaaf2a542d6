// Small library files the tests write themselves: stored EPUB archives,
// silent audio and words, and files put below a folder.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// ZIP local headers only, as an EPUB writer that stores its entries emits
// them; `method` names a compression the data does not really have.
export function zip(entries) {
  const parts = [];
  for (const { name, data, method = 0 } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const body = Buffer.from(data, 'utf8');
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
    head.writeUInt16LE(method, 8);
    head.writeUInt32LE(body.length, 18);
    head.writeUInt32LE(body.length, 22);
    head.writeUInt16LE(nameBytes.length, 26);
    parts.push(head, nameBytes, body);
  }
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  parts.push(end);
  return Buffer.concat(parts);
}

export const xhtml = (body) =>
  `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><body>${body}</body></html>`;

// An EPUB of chapters in reading order, each a heading and its paragraphs.
export function epub(chapters) {
  return zip([
    { name: 'mimetype', data: 'application/epub+zip' },
    ...chapters.map(({ title, paragraphs }, i) => ({
      name: `EPUB/ch${i + 1}.xhtml`,
      data: xhtml(`<h1>${title}</h1>${paragraphs.map((p) => `<p>${p}</p>`).join('')}`),
    })),
  ]);
}

// Silent MPEG-1 Layer III, mono, 32 kbit/s at 44.1 kHz: every frame a header
// and zeroed side information, which decoders play as silence.
export function silentMp3(seconds) {
  const frameBytes = 104;
  const frames = Math.ceil((seconds * 44100) / 1152);
  const frame = Buffer.alloc(frameBytes);
  frame.set([0xff, 0xfb, 0x10, 0xc0]);
  return Buffer.concat(Array.from({ length: frames }, () => frame));
}

export function words(n, prefix = 'w') {
  return Array.from({ length: n }, (_, i) => `${prefix}${i + 1}`).join(' ');
}

/** Writes content at root/rel, making its folders; answers the file's path. */
export function put(root, rel, content) {
  const file = path.join(root, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
  return file;
}

/** Puts each file of `files` (relative path to text, bytes or a JSON value). */
export function writeFiles(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    put(root, rel, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  }
}

/**
 * A library of `count` books under root/"Many Authors", titled "Book 00001" …
 * in list order; every seventh title runs to one to three lines more, so
 * rows differ in height. Answers the titles in list order.
 */
export function writeManyBooks(root, count, { author = (i) => `Author ${i % 97}` } = {}) {
  const width = Math.max(5, String(count).length);
  const titles = [];
  for (let i = 1; i <= count; i += 1) {
    const name = `Book ${String(i).padStart(width, '0')}`;
    const title = i % 7 === 0 ? `${name} ${'and a much longer subtitle '.repeat(1 + (i % 3) * 3).trim()}` : name;
    const dir = path.join(root, 'Many Authors', name);
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, 'book.txt'), 'Short.\n');
    writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ title, author: author(i), publisher: 'Press', status: 'backed-up' }));
    titles.push(title);
  }
  return titles;
}
