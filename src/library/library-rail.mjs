// The left rail every view of the modern page shows: the workspaces, the
// status filters with their counts and the local backup share.
import { pageBuilders } from '../dom/page-builders.mjs';
import {
  DEFAULT_LIBRARY_LABEL, FILTERS, WORKSPACES, backupPercent, hasAudioFile, libraryTotals, matchesFacet,
} from './library-model.mjs';

/**
 * view: { books, stats, route, sessionOpen, activeFilter, isReading(book) };
 * on: { nav(route), filter(id) }.
 */
export function buildLibraryRail(doc, view, on) {
  const { el, button } = pageBuilders(doc);
  const { books, stats, route } = view;
  const rail = el('aside', 'library-rail');
  rail.setAttribute('aria-label', 'Library navigation and filters');
  const { total, backedUp } = libraryTotals(books, stats);
  const head = el('div', 'rail-head');
  head.append(el('strong', 'rail-title', 'Quirevale Library'), el('span', 'rail-summary', `${total} books · ${backedUp} backed up`));
  rail.append(head);

  const item = (label, count, active, onClick) => {
    const b = button('', { className: `rail-item${active ? ' active' : ''}`, onClick });
    b.append(el('span', 'rail-label', label), el('span', 'rail-count', String(count)));
    return b;
  };
  const counts = {
    library: total,
    convert: backedUp,
    read: view.sessionOpen ? 1 : 0,
    narration: books.filter(hasAudioFile).length,
  };
  const spaces = el('div', 'rail-group');
  spaces.append(el('h3', 'rail-group-title', 'Workspaces'));
  for (const w of WORKSPACES) spaces.append(item(w.label, counts[w.route], route === w.route, () => on.nav(w.route)));
  const filters = el('div', 'rail-group');
  filters.append(el('h3', 'rail-group-title', 'Status Filters'));
  for (const f of FILTERS) {
    const count = books.filter((b) => matchesFacet(b, f.id, view.isReading)).length;
    filters.append(item(f.label, count, f.id === view.activeFilter && route === 'library', () => on.filter(f.id)));
  }
  rail.append(spaces, filters, storage(el, stats, backupPercent(backedUp, total)));
  return rail;
}

function storage(el, stats, share) {
  const store = el('div', 'rail-storage');
  const meter = el('div', 'rail-meter');
  const fill = el('div', 'rail-meter-fill');
  fill.style.width = `${share}%`;
  meter.append(fill);
  const path = stats.libraryPath || DEFAULT_LIBRARY_LABEL;
  const pathLine = el('p', 'rail-path', path);
  pathLine.title = path;
  const storeHead = el('div', 'rail-storage-head');
  storeHead.append(el('span', '', 'Local backups'), el('span', 'rail-share', `${share}%`));
  store.append(storeHead, meter, pathLine);
  return store;
}
