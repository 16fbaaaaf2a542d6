// The modern page's library workspace: the catalog load, the shelf of
// covers with search and status filters, the rail the other rooms share, the
// inspector, the cover cache, the library folder choice and the first-run
// panel. The page shell hands in what it owns (routes, the session, opening).
import { pageBuilders } from '../dom/page-builders.mjs';
import { cloudAccount, localBookKey, syncLabel } from '../cloud-account.mjs';
import { chooseDestination } from '../library-flow.mjs';
import { mountShelf } from './shelf-view.mjs';
import {
  DEFAULT_LIBRARY_LABEL, FILTERS, WORKSPACES, backupPercent, bookKey, formatsLabel, hasAudioFile,
  isBackedUp, libraryTotals, matchesFacet, readerId, searchHits, searchTexts, sourceLabel, stateBadge,
} from './library-model.mjs';
import { errorText } from '../base/error-text.mjs';

/**
 * page: { invoke() (the bridge or null), route(), session(), isReading(book),
 * nav(route), message(text, isError), openCatalogBook(book), openSample(),
 * openConvert(book), rebuildConvert(), pickTextFile(), sample }.
 */
export function createLibraryWorkspace(doc, host, page) {
  const { el, button, heading } = pageBuilders(doc);
  const call = (...args) => page.invoke()(...args);

  let catalog = [];
  let stats = { total: 0, backedUp: 0 };
  const imported = [];
  let catalogLoadError = '';
  let activeFilter = 'all';
  let selectedBookId = '';
  const coverCache = new Map();
  let pickingDestination = false;
  let stagedDestination = '';
  let disposeE3 = null;
  // Where the shelf stood when the library was last left: its search text
  // and its scroll offsets (the shelf's own box, and the page for windows
  // where the page itself scrolls). Drawn again on the way back from a book.
  let place = null;
  let drawing = null; // {search, bay} of the library on screen

  function allBooks() {
    return [
      ...catalog,
      ...imported.map((t) => ({ ...t, status: 'local-text', formats: ['txt'], imported: true })),
    ];
  }

  function libraryEntryFor(id) {
    return catalog.find((b) => readerId(b) === id) ?? null;
  }

  /** Keeps an imported text, replacing an earlier import of the same file. */
  function addImported(entry) {
    const known = imported.findIndex((t) => t.id === entry.id);
    if (known >= 0) imported[known] = entry;
    else imported.push(entry);
  }

  function disposeQueuePanel() {
    if (!disposeE3) return;
    const dispose = disposeE3;
    disposeE3 = null;
    try {
      dispose();
    } catch {
      // the panel is gone either way
    }
  }

  async function loadCatalog({ refreshCovers = false } = {}) {
    if (!page.invoke()) {
      stats = { total: imported.length, backedUp: 0 };
      catalogLoadError = '';
      if (page.route() === 'library') renderLibrary();
      return;
    }
    try {
      const [books, answer] = await Promise.all([call('list_books'), call('library_stats')]);
      const next = { ...(answer ?? {}) };
      if (typeof next.libraryPath !== 'string') next.libraryPath = await call('get_destination');
      if (refreshCovers) coverCache.clear();
      catalog = Array.isArray(books) ? books : [];
      stats = next;
      catalogLoadError = '';
      page.message('');
    } catch (error) {
      catalogLoadError = errorText(error);
      page.message(`Library could not be loaded: ${catalogLoadError}`, true);
    }
    if (page.route() === 'library') renderLibrary();
  }

  const isReadingEntry = (book) => page.isReading(book);

  function buildLibraryRail(books, onFilterChange) {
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
      read: page.session() ? 1 : 0,
      narration: books.filter(hasAudioFile).length,
    };
    const spaces = el('div', 'rail-group');
    spaces.append(el('h3', 'rail-group-title', 'Workspaces'));
    for (const w of WORKSPACES) spaces.append(item(w.label, counts[w.route], page.route() === w.route, () => page.nav(w.route)));
    const filters = el('div', 'rail-group');
    filters.append(el('h3', 'rail-group-title', 'Status Filters'));
    for (const f of FILTERS) {
      const count = books.filter((b) => matchesFacet(b, f.id, isReadingEntry)).length;
      filters.append(
        item(f.label, count, f.id === activeFilter && page.route() === 'library', () => {
          activeFilter = f.id;
          place = null;
          onFilterChange?.(f.id);
          if (page.route() !== 'library') page.nav('library');
          else renderLibrary();
        }),
      );
    }
    const share = backupPercent(backedUp, total);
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
    rail.append(spaces, filters, store);
    return rail;
  }

  function loadCover(book, element) {
    if (!page.invoke() || !book.author_dir || !book.title_dir) return;
    element.dataset.coverState = 'loading';
    const key = `${stats.libraryPath ?? ''}\n${bookKey(book)}`;
    let pending = coverCache.get(key);
    if (!pending) {
      pending = call('get_book_cover', { authorDir: book.author_dir, titleDir: book.title_dir }).then(
        (value) => ({ value }),
        (error) => ({ error }),
      );
      coverCache.set(key, pending);
    }
    pending.then(({ value, error }) => {
      if (!element.isConnected) return;
      if (error !== undefined) {
        element.dataset.coverState = 'error';
        element.title = `Cover unavailable: ${errorText(error)}`;
        return;
      }
      if (!value || !value.dataUrl) {
        element.dataset.coverState = 'missing';
        return;
      }
      const img = new Image();
      img.alt = '';
      img.decoding = 'async';
      img.onload = () => {
        if (!element.isConnected) return;
        element.replaceChildren(img);
        element.classList.add('has-art');
        element.dataset.coverState = 'loaded';
      };
      img.onerror = () => {
        if (!element.isConnected) return;
        element.dataset.coverState = 'error';
        element.title = 'Cover artwork could not be displayed.';
      };
      img.src = value.dataUrl;
    });
  }

  async function chooseLibraryFolder({ stageOnly = false } = {}) {
    if (pickingDestination) return null;
    pickingDestination = true;
    try {
      let saved = null;
      const path = await chooseDestination({
        invoke: page.invoke(),
        stageOnly,
        onChanged: async (value) => {
          saved = value;
        },
      });
      if (!stageOnly && saved) {
        coverCache.clear();
        stats = { ...stats, libraryPath: saved };
        await loadCatalog();
        if (page.route() === 'convert') page.rebuildConvert();
        page.message('Library destination saved.');
      }
      return path;
    } catch (error) {
      page.message(`Library destination could not be changed: ${errorText(error)}`, true);
      return null;
    } finally {
      pickingDestination = false;
    }
  }

  function renderFirstRun() {
    const panel = el('section', 'first-run paper-surface');
    panel.append(
      el('p', 'eyebrow', 'YOUR LIBRARY, YOUR FILES'),
      el('h2', '', 'Choose where your books are saved'),
      el('p', '', 'Keep your original downloads and open exports together in a folder you control.'),
      el('h3', '', 'Your destination'),
      el('p', 'destination-path', stagedDestination || 'Choose a folder to continue.'),
    );
    const actions = el('div', 'actions');
    const choose = button(stagedDestination ? 'Choose another folder' : 'Choose library folder', {
      onClick: async () => {
        const path = await chooseLibraryFolder({ stageOnly: true });
        if (path) {
          stagedDestination = path;
          renderLibrary();
        }
      },
    });
    const use = button('Use this folder', { className: 'primary' });
    use.disabled = !stagedDestination;
    use.addEventListener('click', async () => {
      use.disabled = true;
      try {
        const saved = await call('set_destination', { path: stagedDestination });
        stats = { ...stats, libraryPath: saved };
        coverCache.clear();
        await loadCatalog();
        page.message('Library destination saved.');
      } catch (error) {
        page.message(`Destination could not be saved: ${errorText(error)}`, true);
        use.disabled = false;
      }
    });
    actions.append(choose, use);
    panel.append(actions);
    return panel;
  }

  function buildInspectorDock(book) {
    const entry = book ?? allBooks()[0] ?? page.sample;
    const dock = el('footer', 'inspector-dock');
    dock.setAttribute('aria-label', 'Selected book inspector');
    const head = el('div', 'inspector-head');
    head.append(
      el('p', 'eyebrow', 'Selected Book Inspector'),
      el('h2', 'inspector-title', entry.title || 'Untitled Book'),
      el('p', 'inspector-author', entry.author || 'Unknown Author'),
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
    const path = stats.libraryPath || DEFAULT_LIBRARY_LABEL;
    row(
      'Destination',
      button(path, {
        className: 'destination-button',
        label: `Library destination: ${path}`,
        onClick: () => chooseLibraryFolder(),
      }),
    );
    const actions = el('div', 'inspector-actions');
    actions.append(
      button('Verify in Workbench', {
        onClick: () => {
          selectedBookId = bookKey(entry);
          page.openConvert(entry);
        },
      }),
      button('Read Book', {
        className: 'primary',
        onClick: () => {
          if (entry.id === page.sample.id) page.openSample();
          else page.openCatalogBook(entry);
        },
      }),
    );
    dock.append(head, rows, actions);
    return dock;
  }

  function buildCard(book, onSelect) {
    const title = book.title ?? '';
    const author = book.author ?? '';
    const card = el('article', `book-object${bookKey(book) === selectedBookId ? ' is-selected' : ''}`);
    card.setAttribute('aria-label', `${title} — ${author}`);
    const cover = button('', {
      className: 'book-cover',
      label: `Read ${title}`,
      title: `${title} — ${author}`,
      onClick: async () => {
        // The window keeps showing the tooltip of what was under the pointer
        // until the pointer moves: it must not stay over the room the book opens in.
        const tip = cover.title;
        cover.removeAttribute('title');
        await page.openCatalogBook(book);
        if (cover.isConnected && !cover.hasAttribute('title')) cover.title = tip;
      },
    });
    cover.append(el('span', 'cover-mark', '✦'), el('span', 'cover-title', title), el('span', 'cover-author', author));
    const caption = el('div', 'book-caption');
    const t = el('span', 'book-title', title);
    t.title = title;
    const a = el('span', 'book-author', author);
    a.title = author;
    caption.append(t, a);
    const controls = el('div', 'book-controls');
    const badge = el('span', `book-state${isBackedUp(book) ? '' : ' state-pending'}`, stateBadge(book));
    const inspect = button('•••', {
      className: 'book-inspect',
      label: `Inspect ${title}`,
      title: `Inspect ${title}`,
      onClick: () => onSelect(book, card),
    });
    controls.append(badge, inspect);
    const face = el('div', 'book-face');
    face.append(cover, controls);
    const cloud = el('span', 'cloud-book-state', syncLabel(cloudAccount, book));
    cloud.dataset.cloudBook = localBookKey(book);
    card.append(face, caption, cloud);
    card.addEventListener('click', (event) => {
      if (event.target.closest('button')) return;
      onSelect(book, card);
    });
    return card;
  }

  /** Notes where the library on screen stands; called as it is left. */
  function rememberPlace() {
    if (!drawing?.bay.isConnected) return;
    const win = doc.defaultView;
    place = { search: drawing.search.value, bayTop: drawing.bay.scrollTop, pageTop: win.scrollY };
  }

  /** Draws the library; with `restorePlace`, at the place it was left. */
  function renderLibrary({ restorePlace = false } = {}) {
    const back = restorePlace ? place : null;
    disposeQueuePanel();
    host.replaceChildren();
    drawing = null;
    if (page.invoke() && stats.libraryPath === '' && catalog.length === 0) {
      host.append(renderFirstRun());
      return;
    }
    const books = allBooks();
    if (!selectedBookId && books.length > 0) selectedBookId = bookKey(books[0]);
    const main = el('div', 'workspace-main library-main');
    main.append(
      heading(
        'Personal Digital Library',
        'Library',
        page.invoke()
          ? `${Number.isFinite(stats.total) ? stats.total : catalog.length} books · ${
              Number.isFinite(stats.backedUp) ? stats.backedUp : 0
            } backed up locally`
          : 'Open a local text export to start reading.',
      ),
    );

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
      action('Import text', () => page.pickTextFile()),
      action('Choose library folder', () => chooseLibraryFolder()),
      action('Refresh library', () => loadCatalog({ refreshCovers: true })),
      action('Amazon connection', () => openConnection(connection, connectionBody)),
      action('Try original sample', page.openSample),
    );
    options.append(summary, menu);
    options.addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !options.open) return;
      event.preventDefault();
      options.open = false;
      summary.focus();
    });
    tools.append(search, button('Convert books', { className: 'primary', onClick: () => page.nav('convert') }), options);
    main.append(tools);

    if (catalogLoadError) {
      const banner = el('div', 'library-banner');
      banner.setAttribute('role', 'alert');
      banner.append(
        el('span', '', `Library unavailable: ${catalogLoadError}`),
        button('Retry loading library', { onClick: () => loadCatalog() }),
      );
      main.append(banner);
    }

    const bay = el('section', 'shelf-bay');
    bay.setAttribute('aria-label', 'Shelf');
    const shelf = el('div', 'shelf');
    bay.append(shelf);
    main.append(bay);

    const shell = el('div', 'workspace-shell library-workspace');
    let inspector = el('footer', 'inspector-dock');
    let inspected;
    // The inspector shows the selection while the shelf shows it; a selection
    // the search or the filter hides moves to the first book shown.
    const inspect = (book) => {
      if (book === inspected) return;
      inspected = book;
      const next = buildInspectorDock(book);
      inspector.replaceWith(next);
      inspector = next;
    };
    const select = (book, card) => {
      selectedBookId = bookKey(book);
      for (const c of shelfView.cards()) c.classList.toggle('is-selected', c === card);
      inspect(book);
    };
    const asked = new WeakSet();
    const shelfView = mountShelf(shelf, {
      buildCard: (book) => buildCard(book, select),
      refreshCard: (card, book) => {
        card.classList.toggle('is-selected', bookKey(book) === selectedBookId);
        const cloud = card.querySelector('[data-cloud-book]');
        cloud.textContent = syncLabel(cloudAccount, book);
      },
      // Covers are asked only for cards that come into view.
      onSeen: (card, book) => {
        const cover = card.querySelector('.book-cover');
        if (asked.has(cover)) return;
        asked.add(cover);
        loadCover(book, cover);
      },
    });
    const texts = searchTexts(books);
    const inFacet = [];
    for (let i = 0; i < books.length; i += 1) if (matchesFacet(books[i], activeFilter, isReadingEntry)) inFacet.push(i);
    const drawShelf = () => {
      const query = search.value;
      const shown = searchHits(texts, query, inFacet).map((i) => books[i]);
      let chosen = shown.find((b) => bookKey(b) === selectedBookId);
      if (!chosen && shown.length > 0) {
        chosen = shown[0];
        selectedBookId = bookKey(chosen);
      }
      inspect(chosen ?? page.sample);
      shelfView.show(
        shown,
        el(
          'p',
          'shelf-empty',
          query ? 'No books match your search.' : 'Your collection will appear here. Import a TXT export, or open the native library.',
        ),
      );
    };
    search.addEventListener('input', () => {
      bay.scrollTop = 0;
      drawShelf();
    });
    shell.append(buildLibraryRail(books), main, inspector);
    host.append(shell, connection);
    drawing = { search, bay };
    if (back) search.value = back.search;
    drawShelf();
    if (back) {
      // The shelf holds its full height once drawn, so the offsets fit again;
      // drawing at once keeps the first frame from showing the top rows.
      bay.scrollTop = back.bayTop;
      doc.defaultView.scrollTo(0, back.pageTop);
      shelfView.draw();
    }
  }

  // The queue panel's module loads when the dialog is first opened.
  async function openConnection(connection, body) {
    try {
      if (!disposeE3) {
        const { mountE3Library } = await import('../e3-library.mjs');
        if (!body.isConnected) return;
        disposeE3 = mountE3Library(body);
      }
      if (!connection.open) connection.showModal();
    } catch (error) {
      page.message(errorText(error), true);
    }
  }

  function relabelCloudBadges() {
    const books = allBooks();
    for (const badge of doc.querySelectorAll('[data-cloud-book]')) {
      const book = books.find((b) => localBookKey(b) === badge.dataset.cloudBook);
      if (book) badge.textContent = syncLabel(cloudAccount, book);
    }
  }

  return {
    allBooks,
    libraryEntryFor,
    addImported,
    disposeQueuePanel,
    loadCatalog,
    renderLibrary,
    rememberPlace,
    buildLibraryRail,
    loadCover,
    chooseLibraryFolder,
    relabelCloudBadges,
    get libraryPath() {
      return stats.libraryPath;
    },
  };
}
