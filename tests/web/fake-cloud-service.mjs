// Test stand-in for the identity services and the cloud REST API: one pure
// request handler, reachable as a fetch function or behind an HTTPS server.
// It keeps a log of every request as it arrived.

const IDENTITY = 'identitytoolkit.googleapis.com';
const SECURE_TOKEN = 'securetoken.googleapis.com';

export function createFakeCloud({ apiKey = 'test-key', lifetime = '3600' } = {}) {
  const users = new Map(); // email -> { password, localId }
  const tokens = new Map(); // id token -> localId
  const refresh = new Map(); // refresh token -> localId
  const books = new Map(); // `${user}/${id}` -> record
  const progress = new Map();
  const log = [];
  const hooks = { failures: new Map(), beforeGetProgress: null };
  let serial = 0;

  const answer = (status, body) => ({ status, body: body === undefined ? '' : JSON.stringify(body) });
  const failure = (status, message, code) => answer(status, { error: { ...(code ? { code } : {}), message } });

  function issue(localId, email) {
    serial += 1;
    const idToken = `id-${serial}`;
    const refreshToken = `refresh-${serial}`;
    tokens.set(idToken, localId);
    refresh.set(refreshToken, localId);
    return { idToken, refreshToken, email };
  }

  async function identity(url, body) {
    if (url.searchParams.get('key') !== apiKey) return failure(400, 'API key not valid. Please pass a valid API key.');
    if (url.hostname === SECURE_TOKEN && url.pathname === '/v1/token') {
      const form = new URLSearchParams(body);
      const localId = refresh.get(form.get('refresh_token'));
      if (form.get('grant_type') !== 'refresh_token' || !localId) return failure(400, 'INVALID_REFRESH_TOKEN');
      refresh.delete(form.get('refresh_token'));
      const t = issue(localId);
      return answer(200, { id_token: t.idToken, refresh_token: t.refreshToken, expires_in: lifetime, user_id: localId });
    }
    const { email, password } = JSON.parse(body);
    if (url.pathname === '/v1/accounts:signUp') {
      if (users.has(email)) return failure(400, 'EMAIL_EXISTS');
      users.set(email, { password, localId: `user-${users.size + 1}` });
    } else if (url.pathname !== '/v1/accounts:signInWithPassword') {
      return failure(404, 'NOT_FOUND');
    }
    const user = users.get(email);
    if (!user || user.password !== password) return failure(400, 'INVALID_LOGIN_CREDENTIALS');
    const t = issue(user.localId, email);
    return answer(200, { kind: 'identitytoolkit#VerifyPasswordResponse', localId: user.localId, ...t, expiresIn: lifetime });
  }

  async function rest(method, url, headers, body) {
    if (url.pathname === '/healthz') return answer(200, { ok: true });
    const bearer = /^Bearer (.+)$/.exec(headers.authorization ?? '');
    const user = bearer && tokens.get(bearer[1]);
    if (!user) return failure(401, 'Missing or expired token', 'unauthorized');
    const m = /^\/v1\/(library\/books|progress)\/([^/]+)$/.exec(url.pathname);
    if (!m) return failure(404, 'Not found', 'not_found');
    const id = decodeURIComponent(m[2]);
    const key = `${user}/${id}`;
    const failing = hooks.failures.get(id);
    if (failing) return failure(failing.status, failing.message);
    if (m[1] === 'library/books') {
      if (method === 'PUT') books.set(key, JSON.parse(body));
      return books.has(key) ? answer(200, books.get(key)) : failure(404, 'Not found', 'not_found');
    }
    if (method === 'PUT') {
      const record = JSON.parse(body);
      const stored = progress.get(key);
      // Equal times replace: the pushing side wins a tie.
      if (!stored || stored.updated_at <= record.updated_at) progress.set(key, record);
      return answer(200, progress.get(key));
    }
    if (hooks.beforeGetProgress) await hooks.beforeGetProgress(id);
    return progress.has(key) ? answer(200, progress.get(key)) : failure(404, 'No progress', 'not_found');
  }

  async function handle(method, href, headers, body) {
    const url = new URL(href);
    const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
    log.push({ method, host: url.hostname, path: url.pathname, query: url.search, headers: lower, body });
    if (url.hostname === IDENTITY || url.hostname === SECURE_TOKEN) return identity(url, body);
    return rest(method, url, lower, body);
  }

  async function fetchImpl(href, init = {}) {
    const headers = init.headers instanceof Headers ? Object.fromEntries(init.headers) : { ...init.headers };
    const { status, body } = await handle(init.method ?? 'GET', String(href), headers, init.body ?? '');
    return new Response(status === 204 ? null : body, { status, headers: { 'content-type': 'application/json' } });
  }

  // Stores a progress record for the user of an e-mail, as another device would.
  function putProgressAs(email, id, record) {
    progress.set(`${users.get(email).localId}/${id}`, record);
  }
  function progressOf(email, id) {
    return progress.get(`${users.get(email).localId}/${id}`);
  }
  function expireTokens() {
    tokens.clear();
  }

  return { handle, fetchImpl, log, hooks, users, books, putProgressAs, progressOf, expireTokens };
}
