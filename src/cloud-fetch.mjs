// A fetch over the shell's HTTP plugin: the standard request and response
// objects, no redirects followed, bodies read whole and capped at 2 MiB.
import { shellBridge } from './base/shell-bridge.mjs';

const MAX_BODY_BYTES = 2 * 1024 * 1024;
const CONNECT_TIMEOUT_MS = 20000;
const NO_BODY_STATUSES = new Set([204, 205, 304]);

function abortError() {
  return new DOMException('Request aborted', 'AbortError');
}

// Cancels are best effort: their answers and failures are of no interest.
function quietly(invoke, cmd, args) {
  Promise.resolve()
    .then(() => invoke(cmd, args))
    .catch(() => {});
}

function join(chunks, size) {
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/**
 * Performs one request through the plugin commands and resolves to a
 * Response whose body is already fully read.
 */
export async function nativeCloudFetch(invoke, url, init = {}) {
  const signal = init.signal;
  if (signal?.aborted) throw abortError();

  const headers = [...new Headers(init.headers ?? {})];
  const body = init.body === undefined || init.body === null ? null : Array.from(new TextEncoder().encode(String(init.body)));

  const rid = await invoke('plugin:http|fetch', {
    clientConfig: {
      method: init.method ?? 'GET',
      url: String(url),
      headers,
      data: body,
      // A redirect goes back to the page as it came, so credentials never reach a second address.
      maxRedirections: 0,
      connectTimeout: CONNECT_TIMEOUT_MS,
    },
  });

  let bodyRid = null;
  let cancelled = false;
  const cancel = () => {
    if (cancelled) return;
    cancelled = true;
    quietly(invoke, 'plugin:http|fetch_cancel', { rid });
    if (bodyRid !== null) quietly(invoke, 'plugin:http|fetch_cancel_body', { rid: bodyRid });
  };
  signal?.addEventListener('abort', cancel, { once: true });

  try {
    if (signal?.aborted) throw abortError();
    const head = await invoke('plugin:http|fetch_send', { rid });
    bodyRid = head.rid;

    const chunks = [];
    let size = 0;
    for (;;) {
      if (signal?.aborted) throw abortError();
      const chunk = await invoke('plugin:http|fetch_read_body', { rid: bodyRid });
      const n = chunk?.length;
      if (!(Array.isArray(chunk) || ArrayBuffer.isView(chunk)) || !n) throw new Error('Invalid HTTP plugin response');
      if (chunk[n - 1] === 1) break;
      size += n - 1;
      if (size > MAX_BODY_BYTES) throw new Error('Cloud response exceeds 2 MB');
      chunks.push(Uint8Array.from(chunk.slice(0, n - 1)));
    }

    const data = NO_BODY_STATUSES.has(head.status) ? null : join(chunks, size);
    return new Response(data, { status: head.status, statusText: head.statusText ?? '', headers: head.headers ?? [] });
  } catch (error) {
    cancel();
    if (signal?.aborted) throw abortError();
    throw error;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}

/**
 * The cloud modules' fetch: the HTTP plugin inside the application, the
 * browser's own fetch elsewhere.
 */
export function cloudFetch(url, init = {}) {
  const { invoke, http } = shellBridge();
  if (http) return nativeCloudFetch(invoke, url, init);
  return globalThis.fetch(url, init);
}
