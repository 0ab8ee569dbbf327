#pragma once

// Native objects that pages name by number. A page never holds a native object: it gets a
// resource id (rid) drawn at random, and later commands look the object up by it in a table of
// the calling web view, its window or the application.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "platform/platform.hpp"

namespace ovu::bridge {

// A native object in a table. Its dynamic type is its resource type.
class Resource {
 public:
  virtual ~Resource() = default;
  // The table dropped its share after a page closed the rid. Holders elsewhere (a window that
  // shows the object) keep theirs.
  virtual void closed() {}
};

class ImageResource final : public Resource {
 public:
  explicit ImageResource(platform::Image image) : image_(std::move(image)) {}
  const platform::Image& image() const { return image_; }

 private:
  platform::Image image_;
};

// "The resource id {rid} is invalid."
std::string invalid_resource_message(std::uint32_t rid);

// Fills its span with random bytes; fails only when the source does.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// rid -> object, ordered by rid. Any thread; one lock, held for one operation and never while
// an object is told it was closed.
class ResourceTable {
 public:
  // Rids come from the system's random source unless a test passes its own.
  explicit ResourceTable(RandomSource random = {});
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  // Stores the object under a fresh random rid (any 32-bit value, 0 included), drawing again
  // while the rid is taken. Random rids keep a page from guessing the rids of other pages'
  // objects from its own.
  Result<std::uint32_t> add(std::shared_ptr<Resource> resource);

  // The object under `rid` if it is a T; an absent rid and one of another type fail alike.
  template <class T>
  Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
    auto typed = std::dynamic_pointer_cast<T>(find(rid));
    if (!typed) return error(invalid_resource_message(rid));
    return typed;
  }

  // Removes the entry, then tells the object.
  Status close(std::uint32_t rid);

  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(std::uint32_t rid) const;

  RandomSource random_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> entries_;
};

// The tables beyond the web views' own: one per window, by window label, and the
// application's. Any thread.
class SharedResources {
 public:
  ResourceTable& app() { return app_; }
  // The window's table, made on first use.
  std::shared_ptr<ResourceTable> window(const std::string& label);
  // None when the window has no table yet.
  std::shared_ptr<ResourceTable> find_window(const std::string& label) const;
  // The window is gone: its table and the objects only it held go with it.
  void drop_window(const std::string& label);
  // Objects in the application's and the windows' tables.
  std::size_t size() const;

 private:
  ResourceTable app_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ResourceTable>> windows_;
};

}  // namespace ovu::bridge
