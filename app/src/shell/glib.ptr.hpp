#pragma once
// Ownership of GLib memory and GObject references. Every owned pointer of the
// shell lives in one of these; no naked g_free or g_object_unref elsewhere.
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>
#include <utility>

namespace qv::shell {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A string GLib hands over.
using GChars = std::unique_ptr<gchar, GFreeDeleter>;

inline std::string take_string(gchar* s) {
  GChars owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

// A strong GObject reference. adopt() takes over a reference the caller owns
// (a constructor's result); ref() adds one.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { return GRef(p); }
  static GRef ref(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() { return std::exchange(p_, nullptr); }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// A GLib error out-parameter: `GErrorOut err; f(..., err.out()); if (err) ...`.
class GErrorOut {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  std::string message() const { return raw_ ? raw_->message : ""; }
  ~GErrorOut() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace qv::shell
