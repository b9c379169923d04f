// The MCP connection table; connections land with the MCP client.
#include "server/ext/ext.h"

std::map<std::string, std::shared_ptr<McpConn>> g_mcp;
std::mutex g_mcp_mu;

void mcp_kill(McpConn& conn) {
  conn.pid = -1;
  conn.running = false;
}

void mcp_forget_project(const std::string&) {}
