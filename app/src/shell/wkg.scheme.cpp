// The application's URL scheme: every request is answered from the page
// source, with its MIME type and headers (the content security policy among
// them), or finished with an error; none is left pending.
#include <libsoup/soup.h>

#include "shell/app_config.hpp"
#include "shell/url_scope.hpp"
#include "shell/wkg.shell.hpp"

namespace qv::shell {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri ? uri : ""));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the one origin holds the application's pages.
  if (!uri || !config::is_app_url(uri) || !shell.context.pages) {
    finish_not_found(request, uri);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  Response r = shell.context.pages(path ? path : "/");
  if (r.status == 404) {
    finish_not_found(request, uri);
    return;
  }
  auto* body = new std::string(std::move(r.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.mime.c_str());
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(Shell& shell, WebKitWebContext* context) {
  std::string scheme(config::kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &shell, nullptr);
  // Secure: the pages get crypto.subtle and a secure context. CORS-enabled:
  // module scripts load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qv::shell
