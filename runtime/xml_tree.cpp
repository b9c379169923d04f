#include "runtime/xml.h"

namespace vove::xml {

Node::~Node() {
  // A child that only this tree holds is emptied before it is released, so
  // releasing it never recurses; children shared elsewhere are left whole.
  std::vector<std::shared_ptr<Node>> stack = std::move(children);
  while (!stack.empty()) {
    std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    if (node && node.use_count() == 1) {
      for (auto& child : node->children) stack.push_back(std::move(child));
      node->children.clear();
    }
  }
}

std::string Node::get(const std::string& key, const std::string& dflt) const {
  for (const auto& kv : attrib)
    if (kv.first == key) return kv.second;
  return dflt;
}

std::string local(const std::string& tag) {
  std::size_t brace = tag.rfind('}');
  return brace == std::string::npos ? tag : tag.substr(brace + 1);
}

}  // namespace vove::xml
