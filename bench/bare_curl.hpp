#pragma once

// The bare client the benchmarks set beside the server: one GET on a fresh
// libcurl handle, as a client that keeps no connection would send it.

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace bench {

inline std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// False unless a 200 came back within `timeout_ms`.
inline bool curl_get(const std::string& url, long timeout_ms) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard_body);
  const bool sent = curl_easy_perform(handle) == CURLE_OK;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(handle);
  return sent && status == 200;
}

}  // namespace bench
