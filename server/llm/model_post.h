// The libcurl set-up shared by the streamed and the blocking model requests.
#pragma once

#include <string>

#include "server/base/base.h"

// Sets up curl for a POST of a model request to url: the JSON body (which
// must outlive the transfer), the bearer key when there is one, the
// endpoint's attribution headers, no redirects, no signals and close-on-exec
// sockets. The caller adds its sink and its time limits. Returns the header
// list, to be freed after the transfer.
zcurl::curl_slist* model_post_setup(zcurl::CURL* curl, const std::string& url, const std::string& api_key,
                                    const std::string& body, const char* accept);
