#include "header_text.h"

namespace tambex_server_test {

tambex_server::Headers ParseHeaders(const std::string& text) {
  tambex_server::Headers headers;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    std::string::size_type colon = line.find(": ");
    if (colon == std::string::npos) {
      headers.push_back({line.substr(0, line.find(':')), ""});
    } else {
      headers.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    pos = end + 1;
  }
  return headers;
}

std::string RenderHeaders(const tambex_server::Headers& headers) {
  std::string text;
  for (const auto& header : headers) {
    if (!text.empty()) text += "\n";
    text += header.name + ": " + header.value;
  }
  return text;
}

}  // namespace tambex_server_test
