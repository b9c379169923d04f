// Projects, the file API, runs, the static preview and the app proxy.
#pragma once

#include "server/http.h"

struct Json;

// True when the path was theirs and they answered; false to pass it on.
bool serve_app_proxy(int fd, const HttpRequest& req);
bool serve_preview(int fd, const HttpRequest& req);

// The folder picker's two "/api/dev/" routes, given the parsed body.
void dev_open_folder(int fd, const Json& body);
void dev_browse(int fd, const Json& body);
