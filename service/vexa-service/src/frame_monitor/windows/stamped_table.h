#pragma once
// A standard map or set that carries a stamp: a number that changes whenever the table's set of
// entries changes (an entry added or removed, the table assigned, cleared or swapped) and whenever
// `insert_or_assign` replaces a value. Stamps come from one process-wide sequence, so no two
// tables, and no two states of one table, ever share a stamp. Whoever keeps pointers to a table's
// entries keeps its stamp with them: while the stamp is unchanged the pointers are valid and lead
// to the same keys. Values changed in place through iterators or references leave the stamp alone.
//
// It is the table itself (public base), so every reading member and algorithm works unchanged;
// only the members that add or remove entries are wrapped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace vexa::service::frame_monitor::windows {

namespace detail {
inline std::atomic<std::uint64_t>& table_stamp_sequence() {
  static std::atomic<std::uint64_t> next{1};
  return next;
}
inline std::uint64_t next_table_stamp() { return table_stamp_sequence().fetch_add(1, std::memory_order_relaxed); }
// The stamp the next change of any table will take: while it stays the same, no table anywhere
// has changed (nor has anyone else taken a stamp from the sequence).
inline std::uint64_t upcoming_table_stamp() { return table_stamp_sequence().load(std::memory_order_relaxed); }
}  // namespace detail

template <typename Table>
class StampedTable : public Table {
 public:
  StampedTable() = default;
  StampedTable(std::initializer_list<typename Table::value_type> entries) : Table(entries) {}
  StampedTable(const Table& table) : Table(table) {}        // NOLINT(google-explicit-constructor)
  StampedTable(Table&& table) : Table(std::move(table)) {}  // NOLINT(google-explicit-constructor)
  StampedTable(const StampedTable& other) : Table(other) {}
  StampedTable(StampedTable&& other) noexcept : Table(std::move(other)) { other.restamp(); }
  ~StampedTable() = default;

  StampedTable& operator=(const StampedTable& other) {
    Table::operator=(other);
    restamp();
    return *this;
  }
  StampedTable& operator=(StampedTable&& other) noexcept {
    Table::operator=(std::move(other));
    restamp();
    other.restamp();
    return *this;
  }
  StampedTable& operator=(const Table& table) {
    Table::operator=(table);
    restamp();
    return *this;
  }
  StampedTable& operator=(Table&& table) {
    Table::operator=(std::move(table));
    restamp();
    return *this;
  }

  [[nodiscard]] std::uint64_t stamp() const { return stamp_; }

  decltype(auto) insert(const typename Table::value_type& value) {
    return counted([&]() -> decltype(auto) { return Table::insert(value); });
  }
  decltype(auto) insert(typename Table::value_type&& value) {
    return counted([&]() -> decltype(auto) { return Table::insert(std::move(value)); });
  }
  template <typename... Args>
  decltype(auto) insert(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::insert(std::forward<Args>(args)...); });
  }
  template <typename... Args>
  decltype(auto) emplace(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::emplace(std::forward<Args>(args)...); });
  }
  template <typename... Args>
  decltype(auto) emplace_hint(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::emplace_hint(std::forward<Args>(args)...); });
  }
  template <typename... Args>
  decltype(auto) try_emplace(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::try_emplace(std::forward<Args>(args)...); });
  }
  template <typename Key>
  decltype(auto) operator[](Key&& key) {
    return counted([&]() -> decltype(auto) { return Table::operator[](std::forward<Key>(key)); });
  }
  template <typename... Args>
  decltype(auto) erase(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::erase(std::forward<Args>(args)...); });
  }
  template <typename... Args>
  decltype(auto) extract(Args&&... args) {
    return counted([&]() -> decltype(auto) { return Table::extract(std::forward<Args>(args)...); });
  }
  template <typename... Args>
  decltype(auto) insert_or_assign(Args&&... args) {
    restamp();
    return Table::insert_or_assign(std::forward<Args>(args)...);
  }
  void clear() noexcept {
    if (!Table::empty()) restamp();
    Table::clear();
  }
  void swap(StampedTable& other) noexcept {
    Table::swap(other);
    restamp();
    other.restamp();
  }

 private:
  void restamp() { stamp_ = detail::next_table_stamp(); }
  // Runs a member that may add or remove entries; a table whose size changed has changed.
  template <typename Call>
  decltype(auto) counted(Call&& call) {
    const std::size_t before = Table::size();
    if constexpr (std::is_void_v<decltype(call())>) {
      call();
      if (Table::size() != before) restamp();
    } else {
      decltype(auto) result = call();
      if (Table::size() != before) restamp();
      if constexpr (std::is_reference_v<decltype(result)>) {
        return static_cast<decltype(result)>(result);
      } else {
        return result;
      }
    }
  }

  std::uint64_t stamp_ = detail::next_table_stamp();
};

}  // namespace vexa::service::frame_monitor::windows
