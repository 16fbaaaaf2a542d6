// One card of the shelf: the cover that opens the book, its hidden caption,
// the state badge, the inspect button and the cloud badge. Long titles and
// authors are drawn cut; tooltips and accessible names keep the whole text.
import { pageBuilders } from '../dom/page-builders.mjs';
import { cloudAccount, localBookKey, syncLabel } from '../cloud-account.mjs';
import { isBackedUp, shownText, stateBadge } from './library-model.mjs';

/** on: { open(book) (answers when the open is over), select(book, card) }. */
export function buildShelfCard(doc, book, selected, on) {
  const { el, button } = pageBuilders(doc);
  const title = book.title ?? '';
  const author = book.author ?? '';
  const shownTitle = shownText(title);
  const shownAuthor = shownText(author);
  const card = el('article', `book-object${selected ? ' is-selected' : ''}`);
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
      await on.open(book);
      if (cover.isConnected && !cover.hasAttribute('title')) cover.title = tip;
    },
  });
  cover.append(el('span', 'cover-mark', '✦'), el('span', 'cover-title', shownTitle), el('span', 'cover-author', shownAuthor));
  const caption = el('div', 'book-caption');
  const t = el('span', 'book-title', shownTitle);
  t.title = title;
  const a = el('span', 'book-author', shownAuthor);
  a.title = author;
  caption.append(t, a);
  const controls = el('div', 'book-controls');
  const badge = el('span', `book-state${isBackedUp(book) ? '' : ' state-pending'}`, stateBadge(book));
  const inspect = button('•••', {
    className: 'book-inspect',
    label: `Inspect ${title}`,
    title: `Inspect ${title}`,
    onClick: () => on.select(book, card),
  });
  controls.append(badge, inspect);
  const face = el('div', 'book-face');
  face.append(cover, controls);
  const cloud = el('span', 'cloud-book-state', syncLabel(cloudAccount, book));
  cloud.dataset.cloudBook = localBookKey(book);
  card.append(face, caption, cloud);
  card.addEventListener('click', (event) => {
    if (event.target.closest('button')) return;
    on.select(book, card);
  });
  return card;
}

/** Brings a kept card up to date as it is drawn again. */
export function refreshShelfCard(card, selected, book) {
  card.classList.toggle('is-selected', selected);
  card.querySelector('[data-cloud-book]').textContent = syncLabel(cloudAccount, book);
}
