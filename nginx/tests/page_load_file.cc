#include "page_load_file.h"

#include <fstream>
#include <string>

namespace tambex_nginx_test {

// Blocks of "Name: value" lines, one block a request, blank lines between
// them; lines starting with '#' are comments.
std::vector<net::HttpRequestHeaders> ReadPageLoad() {
  std::vector<net::HttpRequestHeaders> requests;
  std::ifstream file(TAMBEX_PAGE_LOAD);
  net::HttpRequestHeaders request;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] == '#') continue;
    std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      request.SetHeader(line.substr(0, colon), line.substr(colon + 2));
    } else if (!request.empty()) {
      requests.push_back(request);
      request = net::HttpRequestHeaders();
    }
  }
  if (!request.empty()) requests.push_back(request);
  return requests;
}

}  // namespace tambex_nginx_test
