// The parse tree that a successful DslParser::parse yields.
//
// Nodes live in one array in pre-order (a node, then its subtree); each record knows where
// its subtree ends, so children are found by hopping from subtree to subtree. A ParseNode is a
// small handle (copy it freely) that stays valid as long as the ParseTree it came from lives,
// also after the tree has been moved. The tree borrows the parsed text: keep the text alive
// while the tree or its nodes are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "parser/line_column.h"
#include "parser/rule.h"

namespace tev::parser {

namespace detail {
// 16 bytes: a 10 MB model makes a few million nodes. The parser refuses inputs and trees
// whose offsets or indices would not fit.
struct NodeRecord {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t next;  // index one past this node's subtree
  Rule rule;
};
// Lets the parser hand out nodes of records it is still building.
struct NodeAccess;
}  // namespace detail

class ChildRange;

class ParseNode {
 public:
  Rule rule() const { return record().rule; }
  // Byte offsets into the parsed text; they always fall on character boundaries.
  std::size_t start() const { return record().start; }
  std::size_t end() const { return record().end; }
  std::string_view text() const { return std::string_view(text_ + start(), end() - start()); }

  // The nodes made while matching this rule, in input order.
  ChildRange children() const;
  // The i-th child, or nothing when there are fewer children (costs O(i)).
  std::optional<ParseNode> child(std::size_t i) const;

  // Line and column of start(); scans the text from its beginning, so for many nodes of one
  // text prefer a LineIndex over ParseTree::text().
  LineColumn line_column() const;

  friend bool operator==(const ParseNode& a, const ParseNode& b) {
    return a.nodes_ == b.nodes_ && a.index_ == b.index_;
  }

 private:
  friend class ChildRange;
  friend class ParseTree;
  friend struct detail::NodeAccess;
  ParseNode(const detail::NodeRecord* nodes, const char* text, std::size_t index)
      : nodes_(nodes), text_(text), index_(index) {}
  const detail::NodeRecord& record() const { return nodes_[index_]; }

  const detail::NodeRecord* nodes_;
  const char* text_;
  std::size_t index_;
};

// A forward range over sibling nodes.
class ChildRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ParseNode;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = ParseNode;

    iterator() = default;
    ParseNode operator*() const { return ParseNode(nodes_, text_, index_); }
    iterator& operator++() {
      index_ = nodes_[index_].next;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    friend class ChildRange;
    iterator(const detail::NodeRecord* nodes, const char* text, std::size_t index)
        : nodes_(nodes), text_(text), index_(index) {}
    const detail::NodeRecord* nodes_ = nullptr;
    const char* text_ = nullptr;
    std::size_t index_ = 0;
  };

  iterator begin() const { return iterator(nodes_, text_, first_); }
  iterator end() const { return iterator(nodes_, text_, last_); }
  bool empty() const { return first_ == last_; }
  std::size_t size() const;                      // O(number of children)
  ParseNode operator[](std::size_t i) const;     // O(i); i < size()
  ParseNode front() const { return *begin(); }  // !empty()

 private:
  friend class ParseNode;
  friend class ParseTree;
  ChildRange(const detail::NodeRecord* nodes, const char* text, std::size_t first,
             std::size_t last)
      : nodes_(nodes), text_(text), first_(first), last_(last) {}
  const detail::NodeRecord* nodes_;
  const char* text_;
  std::size_t first_;
  std::size_t last_;
};

class ParseTree {
 public:
  ParseTree() = default;
  // Made by the parser: `count` pre-order records.
  ParseTree(std::string_view text, std::unique_ptr<detail::NodeRecord[]> nodes, std::size_t count)
      : text_(text), nodes_(std::move(nodes)), count_(count) {}

  // The text that was parsed (borrowed, not copied).
  std::string_view text() const { return text_; }
  // The top-level nodes: one node of the start rule (none when the start rule is silent).
  ChildRange roots() const { return ChildRange(nodes_.get(), text_.data(), 0, count_); }
  // The node of the start rule; the start rule must not have been a silent one.
  ParseNode root() const { return ParseNode(nodes_.get(), text_.data(), 0); }
  std::size_t node_count() const { return count_; }

 private:
  std::string_view text_;
  std::unique_ptr<detail::NodeRecord[]> nodes_;
  std::size_t count_ = 0;
};

struct detail::NodeAccess {
  static ParseNode node(const NodeRecord* nodes, const char* text, std::size_t index) {
    return ParseNode(nodes, text, index);
  }
};

inline ChildRange ParseNode::children() const {
  return ChildRange(nodes_, text_, index_ + 1, record().next);
}

}  // namespace tev::parser
