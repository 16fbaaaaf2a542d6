// The library's tool row: the search field, "Convert books" and the
// "Library options" menu, with the Amazon connection dialog it opens.
import { pageBuilders } from '../dom/page-builders.mjs';

/**
 * on: { convert(), importText(), chooseFolder(), refresh(), connect(dialog, body), sample() }.
 * Answers { tools, search, connection }: the row, its search field and the dialog.
 */
export function buildLibraryTools(doc, on) {
  const { el, button } = pageBuilders(doc);
  const connection = el('dialog', 'connection-dialog');
  connection.setAttribute('aria-label', 'Amazon connection');
  const connectionBody = el('div', 'connection-body');
  connection.append(
    button('✕', { className: 'dialog-close', label: 'Close Amazon connection', onClick: () => connection.close() }),
    connectionBody,
  );

  const tools = el('div', 'library-tools');
  const search = el('input', 'library-search');
  search.type = 'search';
  search.placeholder = 'Search title or author';
  search.setAttribute('aria-label', 'Search library');
  const options = el('details', 'library-options');
  const summary = el('summary', '', 'Library options');
  const menu = el('div', 'library-options-menu');
  const action = (text, run) =>
    button(text, {
      onClick: () => {
        options.open = false;
        run();
      },
    });
  menu.append(
    action('Import text', () => on.importText()),
    action('Choose library folder', () => on.chooseFolder()),
    action('Refresh library', () => on.refresh()),
    action('Amazon connection', () => on.connect(connection, connectionBody)),
    action('Try original sample', () => on.sample()),
  );
  options.append(summary, menu);
  options.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !options.open) return;
    event.preventDefault();
    options.open = false;
    summary.focus();
  });
  tools.append(search, button('Convert books', { className: 'primary', onClick: () => on.convert() }), options);
  return { tools, search, connection };
}
