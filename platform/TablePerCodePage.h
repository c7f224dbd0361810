// TablePerCodePage: tables built once per code page and then only read, by any thread, without
// a lock.
//
// Each table is built the first time its code page is asked for and published with an atomic
// pointer; it never changes and lives for the process, so a reader holds no lock and a child
// forked while other threads read or build tables never waits for them. Two threads that ask for
// a new code page at the same moment may both build its table; one is published and the other
// dropped, so every caller of one code page gets the same table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace varnok {

template <typename Table>
class TablePerCodePage {
 public:
  // The table of `codePage`; `build(codePage)` makes it (a std::unique_ptr<Table>, which may be
  // null for a code page that has none) the first time. A null table is remembered too.
  template <typename Build>
  const Table* find(std::uint32_t codePage, Build&& build) {
    Node* head = head_.load(std::memory_order_acquire);
    if (const Node* found = search(head, codePage)) return found->table.get();
    auto node = std::make_unique<Node>(Node{codePage, std::forward<Build>(build)(codePage), head});
    while (!head_.compare_exchange_weak(node->next, node.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      // Another thread published a table meanwhile; it may be this code page's.
      if (const Node* found = search(node->next, codePage)) return found->table.get();
    }
    return node.release()->table.get();
  }

 private:
  struct Node {
    std::uint32_t codePage;
    std::unique_ptr<const Table> table;
    Node* next;
  };

  static const Node* search(const Node* node, std::uint32_t codePage) {
    for (; node != nullptr; node = node->next) {
      if (node->codePage == codePage) return node;
    }
    return nullptr;
  }

  // Published nodes are never freed: readers may hold their tables until the process ends.
  std::atomic<Node*> head_{nullptr};
};

}  // namespace varnok
