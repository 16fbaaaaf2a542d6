// The inspector under the shelf: one book's title, author, source, formats
// and destination, with the way to the workbench and to reading it.
import { pageBuilders } from '../dom/page-builders.mjs';
import { DEFAULT_LIBRARY_LABEL, formatsLabel, shownText, sourceLabel } from './library-model.mjs';

// A text drawn cut keeps the whole as its tooltip.
function cutLine(el, tag, className, text) {
  const line = el(tag, className, shownText(text));
  if (line.textContent !== text) line.title = text;
  return line;
}

/** on: { chooseFolder(), verify(entry), read(entry) }. */
export function buildInspectorDock(doc, entry, libraryPath, on) {
  const { el, button } = pageBuilders(doc);
  const dock = el('footer', 'inspector-dock');
  dock.setAttribute('aria-label', 'Selected book inspector');
  const head = el('div', 'inspector-head');
  head.append(
    el('p', 'eyebrow', 'Selected Book Inspector'),
    cutLine(el, 'h2', 'inspector-title', entry.title || 'Untitled Book'),
    cutLine(el, 'p', 'inspector-author', entry.author || 'Unknown Author'),
  );
  const rows = el('dl', 'inspector-rows');
  const row = (label, value) => {
    const r = el('div', 'inspector-row');
    const dd = el('dd');
    if (typeof value === 'string') dd.textContent = value;
    else dd.append(value);
    r.append(el('dt', '', label), dd);
    rows.append(r);
  };
  row('Source', sourceLabel(entry));
  row('Available formats', formatsLabel(entry));
  const path = libraryPath || DEFAULT_LIBRARY_LABEL;
  row(
    'Destination',
    button(path, { className: 'destination-button', label: `Library destination: ${path}`, onClick: () => on.chooseFolder() }),
  );
  const actions = el('div', 'inspector-actions');
  actions.append(
    button('Verify in Workbench', { onClick: () => on.verify(entry) }),
    button('Read Book', { className: 'primary', onClick: () => on.read(entry) }),
  );
  dock.append(head, rows, actions);
  return dock;
}
