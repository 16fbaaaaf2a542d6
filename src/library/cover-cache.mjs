// Cover art for the library's cards and the reader's cover: one request per
// library path and book, kept for the life of the page (or until emptied),
// also when it failed.
import { bookKey } from './library-model.mjs';
import { errorText } from '../base/error-text.mjs';

/** `invoke()` answers the bridge or null; `libraryPath()` the folder the keys belong to. */
export function createCoverCache({ invoke, libraryPath }) {
  const requests = new Map();

  function request(book) {
    const key = `${libraryPath() ?? ''}\n${bookKey(book)}`;
    let pending = requests.get(key);
    if (!pending) {
      pending = invoke()('get_book_cover', { authorDir: book.author_dir, titleDir: book.title_dir }).then(
        (value) => ({ value }),
        (error) => ({ error }),
      );
      requests.set(key, pending);
    }
    return pending;
  }

  /** Fills `element` with the book's cover; its `coverState` says how far it got. */
  function load(book, element) {
    if (!invoke() || !book.author_dir || !book.title_dir) return;
    element.dataset.coverState = 'loading';
    request(book).then(({ value, error }) => {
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

  return { load, clear: () => requests.clear() };
}
