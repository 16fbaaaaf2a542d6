// The modern page's library workspace: it assembles the catalog, the cover
// cache, the rail the other rooms share, the tools, the shelf with its
// inspector, the library folder choice and the first-run panel. The page
// shell hands in what it owns (routes, the session, opening).
import { pageBuilders } from '../dom/page-builders.mjs';
import { cloudAccount, localBookKey, syncLabel } from '../cloud-account.mjs';
import { chooseDestination } from '../library-flow.mjs';
import { bookKey, matchesFacet } from './library-model.mjs';
import { createLibraryCatalog } from './library-catalog.mjs';
import { createCoverCache } from './cover-cache.mjs';
import { buildLibraryRail } from './library-rail.mjs';
import { buildLibraryTools } from './library-tools.mjs';
import { buildInspectorDock } from './library-inspector.mjs';
import { renderFirstRun } from './first-run-panel.mjs';
import { mountLibraryShelf } from './library-shelf.mjs';
import { errorText } from '../base/error-text.mjs';

/**
 * page: { invoke() (the bridge or null), route(), session(), isReading(book),
 * nav(route), message(text, isError), openCatalogBook(book), openSample(),
 * openConvert(book), rebuildConvert(), pickTextFile(), sample }.
 */
export function createLibraryWorkspace(doc, host, page) {
  const catalog = createLibraryCatalog(page.invoke);
  const covers = createCoverCache({ invoke: page.invoke, libraryPath: () => catalog.stats.libraryPath });
  const folder = createFolderChoice(page, catalog, covers, () => loadCatalog());
  const queuePanel = createQueuePanel(page);
  // What the library view shows: the filter and the selection live as long
  // as the page; `place` is where the shelf stood when the library was last
  // left (its search and the offsets of the shelf's box and of the page),
  // drawn again on the way back from a book; `drawing` is the one on screen.
  const view = { activeFilter: 'all', selectedBookId: '', place: null, drawing: null };

  async function loadCatalog({ refreshCovers = false } = {}) {
    const hadBridge = Boolean(page.invoke());
    const { error } = await catalog.load();
    if (hadBridge) {
      if (error !== undefined) page.message(`Library could not be loaded: ${error}`, true);
      else {
        if (refreshCovers) covers.clear();
        page.message('');
      }
    }
    if (page.route() === 'library') renderLibrary();
  }

  // The rail for `books`; `onFilterChange(id)` hears a filter chosen in it.
  function rail(books, onFilterChange) {
    return buildLibraryRail(
      doc,
      {
        books,
        stats: catalog.stats,
        route: page.route(),
        sessionOpen: Boolean(page.session()),
        activeFilter: view.activeFilter,
        isReading: page.isReading,
      },
      {
        nav: page.nav,
        filter: (id) => {
          view.activeFilter = id;
          view.place = null;
          onFilterChange?.(id);
          if (page.route() !== 'library') page.nav('library');
          else renderLibrary();
        },
      },
    );
  }

  function inspector(book) {
    const entry = book ?? catalog.allBooks()[0] ?? page.sample;
    return buildInspectorDock(doc, entry, catalog.stats.libraryPath, {
      chooseFolder: () => folder.choose(),
      verify: (chosen) => {
        view.selectedBookId = bookKey(chosen);
        page.openConvert(chosen);
      },
      read: (chosen) => {
        if (chosen.id === page.sample.id) page.openSample();
        else page.openCatalogBook(chosen);
      },
    });
  }

  /** Notes where the library on screen stands; called as it is left. */
  function rememberPlace() {
    const { drawing } = view;
    if (!drawing?.bay.isConnected) return;
    view.place = { search: drawing.search.value, bayTop: drawing.bay.scrollTop, pageTop: doc.defaultView.scrollY };
  }

  /** Draws the library; with `restorePlace`, at the place it was left. */
  function renderLibrary({ restorePlace = false } = {}) {
    const back = restorePlace ? view.place : null;
    queuePanel.dispose();
    host.replaceChildren();
    view.drawing = null;
    if (page.invoke() && catalog.stats.libraryPath === '' && catalog.size === 0) {
      host.append(renderFirstRun(doc, folder.staged, { choose: folder.stage, use: folder.useStaged }));
      return;
    }
    const books = catalog.allBooks();
    if (!view.selectedBookId && books.length > 0) view.selectedBookId = bookKey(books[0]);
    const main = libraryMain(doc, page, catalog);
    const { tools, search, connection } = buildLibraryTools(doc, {
      convert: () => page.nav('convert'),
      importText: () => page.pickTextFile(),
      chooseFolder: () => folder.choose(),
      refresh: () => loadCatalog({ refreshCovers: true }),
      connect: queuePanel.open,
      sample: page.openSample,
    });
    main.append(tools);
    if (catalog.loadError) main.append(loadBanner(doc, catalog.loadError, () => loadCatalog()));

    const inFacet = [];
    for (let i = 0; i < books.length; i += 1) if (matchesFacet(books[i], view.activeFilter, page.isReading)) inFacet.push(i);
    const shelf = mountLibraryShelf(
      doc,
      {
        books,
        inFacet,
        search,
        sample: page.sample,
        selection: {
          get key() {
            return view.selectedBookId;
          },
          set: (key) => {
            view.selectedBookId = key;
          },
        },
      },
      { open: page.openCatalogBook, inspector, loadCover: covers.load },
    );
    main.append(shelf.bay);
    const shell = pageBuilders(doc).el('div', 'workspace-shell library-workspace');
    shell.append(rail(books), main, shelf.inspector);
    host.append(shell, connection);
    view.drawing = { search, bay: shelf.bay };
    if (back) search.value = back.search;
    shelf.draw();
    if (back) {
      // The shelf holds its full height once drawn, so the offsets fit again;
      // drawing at once keeps the first frame from showing the top rows.
      shelf.bay.scrollTop = back.bayTop;
      doc.defaultView.scrollTo(0, back.pageTop);
      shelf.drawNow();
    }
  }

  function relabelCloudBadges() {
    const books = catalog.allBooks();
    for (const badge of doc.querySelectorAll('[data-cloud-book]')) {
      const book = books.find((b) => localBookKey(b) === badge.dataset.cloudBook);
      if (book) badge.textContent = syncLabel(cloudAccount, book);
    }
  }

  folder.onStaged = () => renderLibrary();

  return {
    allBooks: catalog.allBooks,
    libraryEntryFor: catalog.entryFor,
    addImported: catalog.addImported,
    disposeQueuePanel: queuePanel.dispose,
    loadCatalog,
    renderLibrary,
    rememberPlace,
    buildLibraryRail: rail,
    loadCover: covers.load,
    chooseLibraryFolder: folder.choose,
    relabelCloudBadges,
    get libraryPath() {
      return catalog.stats.libraryPath;
    },
  };
}

// The column's heading: the library's counts, or the way in without the bridge.
function libraryMain(doc, page, catalog) {
  const { el, heading } = pageBuilders(doc);
  const { stats } = catalog;
  const main = el('div', 'workspace-main library-main');
  main.append(
    heading(
      'Personal Digital Library',
      'Library',
      page.invoke()
        ? `${Number.isFinite(stats.total) ? stats.total : catalog.size} books · ${
            Number.isFinite(stats.backedUp) ? stats.backedUp : 0
          } backed up locally`
        : 'Open a local text export to start reading.',
    ),
  );
  return main;
}

function loadBanner(doc, error, retry) {
  const { el, button } = pageBuilders(doc);
  const banner = el('div', 'library-banner');
  banner.setAttribute('role', 'alert');
  banner.append(el('span', '', `Library unavailable: ${error}`), button('Retry loading library', { onClick: retry }));
  return banner;
}

// The library folder choice, from the options menu, the inspector, the
// workbench and the first-run panel; one at a time. `staged` is the folder
// the first-run panel chose but has not saved; `onStaged` redraws it.
function createFolderChoice(page, catalog, covers, reload) {
  let picking = false;
  const choice = { staged: '', onStaged: () => {} };

  choice.choose = async ({ stageOnly = false } = {}) => {
    if (picking) return null;
    picking = true;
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
        covers.clear();
        catalog.setLibraryPath(saved);
        await reload();
        if (page.route() === 'convert') page.rebuildConvert();
        page.message('Library destination saved.');
      }
      return path;
    } catch (error) {
      page.message(`Library destination could not be changed: ${errorText(error)}`, true);
      return null;
    } finally {
      picking = false;
    }
  };

  choice.stage = async () => {
    const path = await choice.choose({ stageOnly: true });
    if (path) {
      choice.staged = path;
      choice.onStaged();
    }
  };

  // Answers whether the staged folder was saved.
  choice.useStaged = async () => {
    try {
      const saved = await page.invoke()('set_destination', { path: choice.staged });
      catalog.setLibraryPath(saved);
      covers.clear();
      await reload();
      page.message('Library destination saved.');
      return true;
    } catch (error) {
      page.message(`Destination could not be saved: ${errorText(error)}`, true);
      return false;
    }
  };
  return choice;
}

// The Amazon queue panel inside the connection dialog: its module loads when
// the dialog is first opened; the router disposes it.
function createQueuePanel(page) {
  let dispose = null;
  return {
    async open(connection, body) {
      try {
        if (!dispose) {
          const { mountE3Library } = await import('../e3-library.mjs');
          if (!body.isConnected) return;
          dispose = mountE3Library(body);
        }
        if (!connection.open) connection.showModal();
      } catch (error) {
        page.message(errorText(error), true);
      }
    },
    dispose() {
      if (!dispose) return;
      const run = dispose;
      dispose = null;
      try {
        run();
      } catch {
        // the panel is gone either way
      }
    },
  };
}
