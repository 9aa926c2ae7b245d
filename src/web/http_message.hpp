#pragma once

#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

namespace velmora {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using HttpStatus = boost::beast::http::status;

// Beast's string views are not std::string_view in every Boost version.
inline std::string_view std_view(boost::beast::string_view view) noexcept { return {view.data(), view.size()}; }
inline boost::beast::string_view beast_view(std::string_view view) noexcept { return {view.data(), view.size()}; }

inline constexpr std::string_view TEXT_PLAIN_UTF8 = "text/plain; charset=utf-8";

// A complete HTTP/1.1 answer with a Content-Length; no Content-Type when `content_type`
// is empty (the bodyless answers).
HttpResponse make_response(HttpStatus status, std::string_view content_type = {}, std::string body = {});

}  // namespace velmora
