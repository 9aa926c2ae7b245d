#include "web/html_escape.hpp"

namespace velmora {

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass is the same as replacing "&" first and the others after it: every entity is
    // built from the original characters only.
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

}  // namespace velmora
