// The cloud REST client: Bearer authentication, one retry after a forced
// token refresh, a time-out per attempt and one error type for every failure.
import { isRecord } from './base/values.mjs';

/** The REST API's HTTPS origin, fixed when the application is built. */
export const DEFAULT_API_BASE_URL = 'https://api.quirevale.app';

const ATTEMPT_TIMEOUT_MS = 20000;
const SAFE_ID = /^[A-Za-z0-9._-]{1,256}$/;
const INVALID_ID_MESSAGE = 'Invalid book_id: must be 1..256 characters matching [A-Za-z0-9._-] with no ".." segments';

export class CloudApiError extends Error {
  constructor(message, { status = 0, code = 'network_error', payload = null } = {}) {
    super(message);
    this.name = 'CloudApiError';
    this.status = status;
    this.code = code;
    this.payload = payload;
  }
}

export function isSafeCloudId(value) {
  if (typeof value !== 'string') return false;
  const id = value.trim();
  return SAFE_ID.test(id) && id !== '.' && !id.includes('..');
}

function idSegment(id) {
  if (!isSafeCloudId(id)) throw new RangeError(INVALID_ID_MESSAGE);
  return encodeURIComponent(id.trim());
}

function textOr(value, fallback) {
  if (value === undefined || value === null) return fallback;
  const text = String(value);
  return text === '' ? fallback : text;
}

function stamp(value) {
  return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : Date.now();
}

function count(value) {
  const x = Number(value);
  return Number.isFinite(x) ? Math.max(0, Math.trunc(x)) : 0;
}

function bookRecord(book) {
  const b = isRecord(book) ? book : {};
  return {
    title: textOr(b.title, 'Untitled'),
    author: textOr(b.author, 'Unknown'),
    formats: Array.isArray(b.formats) ? b.formats.map(String) : [],
    content_hash: String(b.content_hash ?? b.contentHash ?? ''),
    updated_at: stamp(b.updated_at),
  };
}

function progressRecord(progress) {
  const p = isRecord(progress) ? progress : {};
  return {
    chapter: count(p.chapter),
    word_index: count(p.word_index ?? p.wordIndex),
    audio_ms: count(p.audio_ms ?? p.audioMs),
    updated_at: stamp(p.updated_at),
  };
}

function parseBody(text) {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function defaultFetch() {
  return typeof globalThis.fetch === 'function' ? globalThis.fetch.bind(globalThis) : undefined;
}

export function createCloudClient({ baseUrl, getToken, devUser, fetchImpl = defaultFetch() } = {}) {
  const given = baseUrl === undefined || baseUrl === null ? '' : String(baseUrl).trim();
  const base = (given || DEFAULT_API_BASE_URL).replace(/\/+$/, '');
  const tokenSource = typeof getToken === 'function' ? getToken : null;

  async function attempt(url, { method, body, headers, publicRoute }, forceRefresh) {
    const sent = { ...headers };
    if (!publicRoute) {
      if (tokenSource) {
        const token = await tokenSource({ forceRefresh });
        if (token) sent.Authorization = `Bearer ${token}`;
      } else if (devUser) {
        sent['x-quirevale-user'] = String(devUser);
      }
    }
    let payload;
    if (body !== undefined) {
      sent['content-type'] = 'application/json';
      payload = JSON.stringify(body);
    }
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), ATTEMPT_TIMEOUT_MS);
    try {
      return await fetchImpl(url, { method, headers: sent, body: payload, signal: controller.signal });
    } catch {
      const message = controller.signal.aborted ? 'Cloud request timed out' : 'Cannot reach cloud service';
      throw new CloudApiError(message, { status: 0, code: 'network_error' });
    } finally {
      clearTimeout(timer);
    }
  }

  async function request(path, { method = 'GET', body, headers = {}, publicRoute = false } = {}) {
    if (typeof fetchImpl !== 'function') {
      throw new CloudApiError('Fetch implementation unavailable', { status: 0, code: 'fetch_unavailable' });
    }
    const url = base + (path.startsWith('/') ? path : `/${path}`);
    const options = { method, body, headers, publicRoute };
    let response = await attempt(url, options, false);
    if (response.status === 401 && !publicRoute && tokenSource) response = await attempt(url, options, true);

    let text;
    try {
      text = await response.text();
    } catch {
      throw new CloudApiError('Cannot reach cloud service', { status: 0, code: 'network_error' });
    }
    const parsed = parseBody(text);
    const { status } = response;
    if (status < 200 || status > 299) {
      const error = isRecord(parsed) && isRecord(parsed.error) ? parsed.error : {};
      const message = typeof error.message === 'string' && error.message ? error.message : `HTTP ${status}`;
      const code = typeof error.code === 'string' && error.code ? error.code : 'http_error';
      throw new CloudApiError(message, { status, code, payload: parsed });
    }
    return parsed;
  }

  const book = (id) => `/v1/library/books/${idSegment(id)}`;
  const progress = (id) => `/v1/progress/${idSegment(id)}`;

  return {
    baseUrl: base,
    healthz: async () => request('/healthz', { publicRoute: true }),
    listBooks: async () => request('/v1/library/books'),
    getBook: async (id) => request(book(id)),
    upsertBook: async (id, record) => request(book(id), { method: 'PUT', body: bookRecord(record) }),
    requestColdBackup: async (id) => request(`${book(id)}/backup`, { method: 'POST' }),
    getProgress: async (id) => request(progress(id)),
    putProgress: async (id, record) => request(progress(id), { method: 'PUT', body: progressRecord(record) }),
  };
}
