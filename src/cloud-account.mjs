// The cloud account: configuration check, e-mail and password sign-in through
// the identity service, session persistence through the native store, token
// refresh and "Sync now". Tokens stay private; listeners see only `state`.
import { cloudFetch } from './cloud-fetch.mjs';
import { createCloudClient, DEFAULT_API_BASE_URL } from './cloud-client.mjs';
import { nativeProgressAdapter, syncLibrary } from './cloud-sync.mjs';
import { isFilled, isRecord } from './base/values.mjs';
import { errorText } from './base/error-text.mjs';
import { shellBridge } from './base/shell-bridge.mjs';

const IDENTITY_TOOLKIT_URL = 'https://identitytoolkit.googleapis.com';
const SECURE_TOKEN_URL = 'https://securetoken.googleapis.com';
const REQUEST_TIMEOUT_MS = 20000;
const REFRESH_MARGIN_MS = 60000;
const DEFAULT_LIFETIME_S = 3600;

const OUTSIDE_APP = 'Cloud not configured. Open the native app to configure cloud sync.';
const NOT_CONFIGURED = 'Cloud not configured. Set firebaseApiKey in app config.json.';
const BAD_API_BASE = 'cloudApiBase must be an HTTPS API URL';
const SIGN_IN_REQUIRED = 'Sign in to sync your library';
const INCOMPLETE_SESSION = 'Account service returned an incomplete session';

/** The key of a book's sync state: its folder pair, else its id. */
export function localBookKey(book) {
  if (isFilled(book?.author_dir) && isFilled(book?.title_dir)) return `${book.author_dir}/${book.title_dir}`;
  return book?.id;
}

/** The badge text of a book. */
export function syncLabel(account, book) {
  const entry = account?.state?.books?.[localBookKey(book)];
  if (entry?.state === 'failed') return `Cloud: failed — ${entry.reason}`;
  return `Cloud: ${entry?.state ?? 'not synced'}`;
}

// One request to an identity service; failures become the account's texts.
async function identity(fetchImpl, url, fields, form) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  try {
    const response = await fetchImpl(url, {
      method: 'POST',
      headers: { 'content-type': form ? 'application/x-www-form-urlencoded' : 'application/json' },
      body: form ? new URLSearchParams(fields).toString() : JSON.stringify(fields),
      signal: controller.signal,
    });
    let answer = null;
    try {
      answer = JSON.parse(await response.text());
    } catch {
      answer = null;
    }
    if (response.status < 200 || response.status > 299) {
      const message = answer?.error?.message;
      throw new Error(isFilled(message) ? message : 'Account request failed');
    }
    return answer;
  } catch (error) {
    if (controller.signal.aborted) throw new Error('Account request timed out. Try again.');
    if (error instanceof TypeError) throw new Error('Cannot reach the account service. Check your connection.');
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// Only an HTTPS base without credentials, query or fragment ever receives the ID token.
// A base that does not parse is refused the same way rather than failing at the first request.
function checkedApiBase(raw) {
  let url;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  const extra = url.username || url.password || url.href.includes('?') || url.href.includes('#');
  return url.protocol === 'https:' && !extra ? url.href : null;
}

function lifetimeMs(answer) {
  const given = Number(answer.expiresIn ?? answer.expires_in ?? DEFAULT_LIFETIME_S);
  return (Number.isFinite(given) ? given : DEFAULT_LIFETIME_S) * 1000;
}

export function createCloudAccount({ invoke, fetchImpl = cloudFetch, now = () => Date.now() } = {}) {
  const state = {
    configured: false,
    ready: false,
    busy: false,
    email: '',
    message: '',
    report: null,
    books: Object.create(null),
  };
  const config = { firebaseApiKey: '', cloudApiBase: '' };
  const listeners = new Set();
  let session = null;
  let refreshing = null;
  let initializing = null;
  let library = {
    getBooks: () => invoke('list_books'),
    ...nativeProgressAdapter((cmd, args) => invoke(cmd, args)),
  };

  function notify() {
    for (const listener of [...listeners]) {
      try {
        listener(state);
      } catch {
        // One faulty listener never keeps the others from the state.
      }
    }
  }

  function clearBooks() {
    state.books = Object.create(null);
    state.report = null;
  }

  function identityUrl(service, path) {
    return `${service}${path}?key=${encodeURIComponent(config.firebaseApiKey)}`;
  }

  // The session, built from an identity answer, is taken only once the native store holds it.
  async function store(answer, previous) {
    const a = isRecord(answer) ? answer : {};
    const idToken = a.idToken ?? a.id_token;
    const refreshToken = a.refreshToken ?? a.refresh_token;
    if (!isFilled(idToken) || !isFilled(refreshToken)) throw new Error(INCOMPLETE_SESSION);
    const expiresAt = Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, Math.floor(now() + lifetimeMs(a))));
    const next = {
      idToken,
      refreshToken,
      expiresAt,
      email: typeof a.email === 'string' ? a.email : previous?.email ?? '',
      localId: typeof a.localId === 'string' ? a.localId : typeof a.user_id === 'string' ? a.user_id : previous?.localId ?? '',
    };
    await invoke('save_cloud_session', { session: next });
    session = next;
    state.email = next.email;
  }

  async function getToken({ forceRefresh = false } = {}) {
    if (!state.configured) throw new Error(NOT_CONFIGURED);
    if (!session) throw new Error(SIGN_IN_REQUIRED);
    if (!forceRefresh && session.expiresAt - now() > REFRESH_MARGIN_MS) return session.idToken;
    if (!refreshing) {
      const previous = session;
      refreshing = (async () => {
        const answer = await identity(
          fetchImpl,
          identityUrl(SECURE_TOKEN_URL, '/v1/token'),
          { grant_type: 'refresh_token', refresh_token: previous.refreshToken },
          true,
        );
        await store(answer, previous);
        return session.idToken;
      })().finally(() => {
        refreshing = null;
      });
    }
    return refreshing;
  }

  async function runInitialize() {
    try {
      if (typeof invoke !== 'function') {
        state.message = OUTSIDE_APP;
        return;
      }
      const answer = (await invoke('get_cloud_config')) ?? {};
      const key = typeof answer.firebaseApiKey === 'string' ? answer.firebaseApiKey.trim() : '';
      if (!key) {
        state.message = NOT_CONFIGURED;
        return;
      }
      config.firebaseApiKey = key;
      state.configured = true;
      const given = typeof answer.cloudApiBase === 'string' ? answer.cloudApiBase.trim() : '';
      const base = checkedApiBase(given || DEFAULT_API_BASE_URL);
      if (!base) {
        state.configured = false;
        throw new Error(BAD_API_BASE);
      }
      config.cloudApiBase = base;
      const stored = await invoke('load_cloud_session');
      session = isRecord(stored) ? stored : null;
      state.email = session?.email ?? '';
      if (session) await getToken();
      state.message = session
        ? 'Account restored. Sync now to update your library.'
        : 'Sign in to sync your library and reading position.';
    } catch (error) {
      state.message = errorText(error);
    } finally {
      state.ready = true;
      notify();
    }
  }

  function initialize() {
    initializing ??= runInitialize();
    return initializing;
  }

  async function authenticate(email, password, create = false) {
    await initialize();
    if (!state.configured) throw new Error(NOT_CONFIGURED);
    if (state.busy) return;
    state.busy = true;
    state.message = create ? 'Creating account…' : 'Signing in…';
    notify();
    try {
      const path = create ? '/v1/accounts:signUp' : '/v1/accounts:signInWithPassword';
      const answer = await identity(
        fetchImpl,
        identityUrl(IDENTITY_TOOLKIT_URL, path),
        { email: String(email ?? '').trim(), password: String(password ?? ''), returnSecureToken: true },
        false,
      );
      await store(answer, null);
      clearBooks();
      state.message = 'Signed in. Sync now to update your library.';
    } catch (error) {
      state.message = errorText(error);
      throw error;
    } finally {
      state.busy = false;
      notify();
    }
  }

  async function signOut() {
    if (state.busy) return;
    state.busy = true;
    notify();
    try {
      await invoke('save_cloud_session', { session: null });
      session = null;
      state.email = '';
      clearBooks();
      state.message = 'Signed out.';
    } catch (error) {
      state.message = `Could not remove saved session: ${errorText(error)}`;
    } finally {
      state.busy = false;
      notify();
    }
  }

  async function syncNow() {
    await initialize();
    if (!state.configured) throw new Error(NOT_CONFIGURED);
    if (!session) throw new Error(SIGN_IN_REQUIRED);
    if (state.busy) return;
    state.busy = true;
    state.message = 'Syncing library…';
    state.report = null;
    notify();
    try {
      const adapter = library;
      const client = createCloudClient({ baseUrl: config.cloudApiBase, getToken, fetchImpl });
      const books = await adapter.getBooks();
      const report = await syncLibrary({
        client,
        books: Array.isArray(books) ? books : [],
        readProgress: (book) => adapter.readProgress(book),
        writeProgress: (book, position) => adapter.writeProgress(book, position),
        onState: (book, bookState) => {
          state.books[localBookKey(book)] = bookState;
          notify();
        },
      });
      state.report = report;
      const changed = report.pending > 0 ? ` · ${report.pending} changed while syncing; sync again` : '';
      state.message = `${report.synced} synced · ${report.failures.length} failed (skipped)${changed}`;
    } catch (error) {
      state.message = `Sync failed: ${errorText(error)}`;
    } finally {
      state.busy = false;
      notify();
    }
  }

  return {
    get state() {
      return state;
    },
    subscribe(listener) {
      listeners.add(listener);
      try {
        listener(state);
      } catch {
        // Guarded like every later notification.
      }
      return () => listeners.delete(listener);
    },
    setLibrary(adapter) {
      library = adapter;
    },
    markDirty(book) {
      const key = localBookKey(book);
      if (state.books[key]?.state !== 'synced') return;
      state.books[key] = { state: 'not synced' };
      notify();
    },
    initialize,
    authenticate,
    signOut,
    syncNow,
  };
}

/** The page's account, over the shell's bridge when the page runs in the application. */
export const cloudAccount = createCloudAccount({
  invoke: shellBridge().invoke,
});
