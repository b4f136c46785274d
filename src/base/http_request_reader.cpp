#include "base/http_request_reader.hpp"

namespace ondrel::http_reader {

HeadOutcome head_outcome(const boost::system::error_code& ec) {
  if (!ec) return HeadOutcome::read;
  if (ec == http::error::header_limit) return HeadOutcome::too_large;
  // A client that leaves between requests, or in the middle of a head, gets
  // no answer; a head that breaks the grammar does.
  const bool parse_error = ec.category() == make_error_code(http::error::bad_method).category();
  if (parse_error && ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return HeadOutcome::malformed;
  }
  return HeadOutcome::ended;
}

RequestHead request_head(const HeadParser& parser) {
  const auto& request = parser.get();
  RequestHead head;
  head.method = std::string(request.method_string());
  head.target = std::string(request.target());
  for (const auto& field : request) head.headers.push_back({field.name_string(), field.value()});
  const auto length = parser.content_length();
  head.has_body = parser.chunked() || (length && *length > 0);
  return head;
}

bool expects_continue(const HeadParser& parser) {
  return beast::iequals(parser.get()[http::field::expect], "100-continue");
}

}  // namespace ondrel::http_reader
