#pragma once
// Owning handles for libwayland-client objects: the display connection and protocol objects,
// each released with its own destroy request. Null handles are fine.
#include <unistd.h>
#include <wayland-client.h>

#include <memory>

namespace velmora::wayland {

struct DisplayDisconnect {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDisconnect>;

// A protocol object destroyed with `destroy` (its destructor request, or wl_proxy_destroy).
template <class T, void (*destroy)(T*)>
struct ProxyDestroy {
  void operator()(T* proxy) const { destroy(proxy); }
};
template <class T, void (*destroy)(T*)>
using ProxyPtr = std::unique_ptr<T, ProxyDestroy<T, destroy>>;

using RegistryPtr = ProxyPtr<wl_registry, wl_registry_destroy>;
// wl_seat has a release request only from version 5; the seats here are bound at version 1.
using SeatPtr = ProxyPtr<wl_seat, wl_seat_destroy>;

// A file descriptor, closed once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace velmora::wayland
