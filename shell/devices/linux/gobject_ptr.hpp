#pragma once
// Owning handles for the GLib, GObject, GDK, cairo and libsecret values the Linux code holds: one
// type per kind of handle, each freed the way its library asks. Null handles are fine.
#include <gdk/gdk.h>
#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

namespace velmora::glib {

// One GObject reference (widgets, pixbufs, indicators, streams, JavaScript values).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result, or a sunk floating one).
  explicit GObjectPtr(T* owned) : p_(owned) {}
  static GObjectPtr ref(T* borrowed) { return GObjectPtr(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
// A g_malloc'ed value, such as a text returned with "transfer full".
template <class T>
using GFree = std::unique_ptr<T, GFreeDeleter>;

struct VariantDeleter {
  void operator()(GVariant* p) const { g_variant_unref(p); }
};
// A GVariant reference the holder owns (a "transfer full" result, or a sunk floating one).
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GdkEventDeleter {
  void operator()(GdkEvent* p) const { gdk_event_free(p); }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventDeleter>;

struct CairoRegionDeleter {
  void operator()(cairo_region_t* p) const { cairo_region_destroy(p); }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDeleter>;

// A secret from libsecret; freeing wipes it first.
struct SecretDeleter {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using SecretPtr = std::unique_ptr<gchar, SecretDeleter>;

// A GError filled in through out().
struct GErrorPtr {
  GErrorPtr() = default;
  explicit GErrorPtr(GError* owned) : e(owned) {}
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  ~GErrorPtr() {
    if (e) g_error_free(e);
  }
  GError** out() { return &e; }
  explicit operator bool() const { return e != nullptr; }
  std::string message() const { return e && e->message ? e->message : "unknown error"; }

  GError* e = nullptr;
};

}  // namespace velmora::glib
