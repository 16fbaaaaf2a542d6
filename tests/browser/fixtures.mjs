// Small library fixtures the page tests write themselves.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// ZIP local headers only, stored entries, as the chapter reader walks them.
export function epub(chapters) {
  const xhtml = (title, paragraphs) =>
    `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><body><h1>${title}</h1>${
      paragraphs.map((p) => `<p>${p}</p>`).join('')}</body></html>`;
  const entries = [{ name: 'mimetype', data: 'application/epub+zip' }];
  chapters.forEach(({ title, paragraphs }, i) => entries.push({ name: `EPUB/ch${i + 1}.xhtml`, data: xhtml(title, paragraphs) }));
  const parts = [];
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const body = Buffer.from(data, 'utf8');
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(20, 4);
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

export function writeLibrary(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const file = path.join(root, rel);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, typeof content === 'string' || Buffer.isBuffer(content) ? content : JSON.stringify(content));
  }
}
