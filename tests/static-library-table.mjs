// The static table a scroll of the classic library table is measured
// against: a row for every book at once, built as the page builds its rows
// (the publisher in its own line, as the live row has it), with no handlers.
// Shared by the Chromium benchmark and the real window's checks.

// Page-side: an expression answering a new table body holding a row for
// every book list_books answers.
export const STATIC_ROWS = `(async () => {
  const list = await window.__QUIREVALE__.core.invoke('list_books');
  const body = document.createElement('tbody');
  const el = (tag, cls, text) => {
    const n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined) n.textContent = text;
    return n;
  };
  for (const b of list) {
    const tr = el('tr');
    const c1 = el('td');
    c1.append(el('div', 'title', b.title), el('div', 'author', b.author));
    const c2 = el('td');
    c2.append(el('span', 'status', b.status), el('span', 'cloud-book-state', 'Cloud: not synced'));
    const c3 = el('td');
    for (const f of b.formats) c3.append(el('span', 'fmt', f.toUpperCase()), ' ');
    const c4 = el('td');
    c4.append(el('div', 'publisher', b.publisher));
    const c5 = el('td');
    c5.append(el('button', 'read-btn', 'Read'));
    tr.append(c1, c2, c3, c4, c5);
    body.append(tr);
  }
  return body;
})()`;
