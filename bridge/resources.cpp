/*
 * Hands out random 32-bit numbers for shared native objects, in one table per window label and one
 * for the application. add stores a share under a new rid, get takes out another by way of find,
 * and close gives the table's own share back. Every table has its own mutex, and SharedResources
 * has one more for its map of tables.
 */
#include "bridge/resources.hpp"

#include <array>
#include <utility>

#include "platform/os.hpp"

namespace ovu::bridge {

std::string invalid_resource_message(std::uint32_t rid) {
  return "The resource id " + std::to_string(rid) + " is invalid.";
}

ResourceTable::ResourceTable(RandomSource random)
    : random_(random ? std::move(random) : RandomSource(os::random_bytes)) {}

Result<std::uint32_t> ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    // A failing source ends the loop with its error, and nothing is stored.
    if (auto drawn = random_(bytes); !drawn) return error(drawn.error());
    // The first byte is the lowest: 01 02 00 00 gives 1 + 2 * 256 = 513.
    const std::uint32_t rid = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                              std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    // A taken rid leaves both the old entry and `resource` untouched, so the next draw can use the
    // same object.
    if (entries_.try_emplace(rid, resource).second) return rid;
  }
}

std::shared_ptr<Resource> ResourceTable::find(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

Status ResourceTable::close(std::uint32_t rid) {
  std::shared_ptr<Resource> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return error(invalid_resource_message(rid));
    removed = std::move(it->second);
    entries_.erase(it);
  }
  // Outside the lock: the object may call back into the table it came from.
  removed->closed();
  return ok_status();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<ResourceTable> SharedResources::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto& table = windows_[label];
  // operator[] has just put an empty pointer under an unknown label.
  if (!table) table = std::make_shared<ResourceTable>();
  return table;
}

std::shared_ptr<ResourceTable> SharedResources::find_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Whoever still holds the pointer from window() keeps the table alive past this call. The objects
// are released without a call to closed().
void SharedResources::drop_window(const std::string& label) {
  std::shared_ptr<ResourceTable> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    dropped = std::move(it->second);
    windows_.erase(it);
  }
  // The objects' destructors run here, outside the lock.
}

// Lock order is this mutex first, then a table's own.
std::size_t SharedResources::size() const {
  std::lock_guard lock(mutex_);
  std::size_t count = app_.size();
  for (const auto& [label, table] : windows_) count += table->size();
  return count;
}

}  // namespace ovu::bridge
