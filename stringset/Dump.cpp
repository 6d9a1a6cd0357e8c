// The shape of a set as text, for tests and debugging.
#include <string>
#include <string_view>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::Kind;
using detail::NodeRep;
using detail::Slot;

void detail::appendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
}

namespace {

const char* kindName(const NodeRep* node) noexcept {
  return node->kind == Kind::KeyNode ? "KeyNode" : "Node";
}

}  // namespace

std::string dump(const StringSet& set) {
  struct Frame {
    const NodeRep* node;
    std::size_t next;
  };
  std::string out;
  const NodeRep* root = Access::root(set);
  out += kindName(root);
  out += '{';
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->size) {
      out += '}';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ", ";
    const Slot s = top.node->slots()[top.next++];
    detail::appendQuoted(out, std::string_view(detail::strData(detail::slotStr(s)), detail::slotDepth(s)));
    out += " -> ";
    if (detail::isLeaf(s)) {
      out += "Leaf";
      continue;
    }
    const NodeRep* child = detail::slotNode(s);
    out += kindName(child);
    out += '{';
    stack.push_back({child, 0});
  }
  return out;
}

}  // namespace stringset
