// Extensions: MCP connections, language servers and the "/api/dev/" family.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

struct Json;

// One live MCP server connection; its own mutex guards its process and pipes.
struct McpConn {
  std::mutex mu;
  int pid = -1;
  bool running = false;
};

// Connection name to connection, guarded by g_mcp_mu (taken before any
// connection's own mutex).
extern std::map<std::string, std::shared_ptr<McpConn>> g_mcp;
extern std::mutex g_mcp_mu;

// Stops one connection's child process; the caller holds conn.mu.
void mcp_kill(McpConn& conn);
// Stops everything of the extensions that belongs to a project.
void mcp_forget_project(const std::string& project);
