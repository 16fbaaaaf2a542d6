// The classic page's library table in the running application, read and
// driven through the inspector and xdotool: the page at rest, a view deep in
// the table, and a static table beside it holding a row for every book at
// once (built as the page builds its rows, with no handlers). Shared by the
// real-window check and the real-window library benchmark.
import { until, xdotool } from './window-scroll.mjs';
import { offsetAtRest } from '../at-rest.mjs';
import { STATIC_ROWS } from '../static-library-table.mjs';

// Page-side: the page at rest for ten frames; answers its offset.
export const PAGE_REST = offsetAtRest('window.scrollY');

/**
 * Once the library's rows are drawn, adds the static table after the live
 * one, hidden; `showTable(page, kind, deep)` then shows one of the two
 * ("table" or "static") scrolled `deep` px into its rows.
 */
export async function addStaticTable(page) {
  await until(page, "document.querySelector('#rows .title') !== null", 'the library', 120000);
  return page.evaluate(`(async () => {
    const live = document.querySelector('#rows').closest('table');
    const copy = live.cloneNode(false);
    copy.append(live.querySelector('thead').cloneNode(true));
    const body = await ${STATIC_ROWS};
    copy.append(body);
    copy.hidden = true;
    copy.id = 'static-table';
    live.after(copy);
    return body.rows.length;
  })()`);
}

/** Shows the live table or the static one, `deep` px into its rows, the focus on the page; answers the offset at rest. */
export async function showTable(page, kind, deep) {
  await page.evaluate(`(() => {
    const live = document.querySelector('#rows').closest('table');
    const copy = document.querySelector('#static-table');
    if (copy) {
      live.hidden = ${JSON.stringify(kind)} !== 'table';
      copy.hidden = !live.hidden;
    }
    document.activeElement?.blur();
    const body = (live.hidden ? copy : live).tBodies[0];
    window.scrollTo(0, body.getBoundingClientRect().top + window.scrollY + ${deep});
    return true;
  })()`);
  return page.evaluate(PAGE_REST);
}

/** `count` Page Down presses `delay` ms apart; answers the distance the page moved. */
export async function pageDowns(page, count, delay = 100) {
  const y0 = await page.evaluate(PAGE_REST);
  xdotool('key', '--delay', delay, ...Array(count).fill('Page_Down'));
  return (await page.evaluate(PAGE_REST)) - y0;
}
