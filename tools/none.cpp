// Keeps the tool object library non-empty before any family exists.
namespace vevazizov { int tools_linked_marker = 0; }
