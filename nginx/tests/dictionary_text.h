// Reads the server's dictionary header as a test client: which names got
// which ids, and the dictionary id, so that a test can write the entries
// header a client would send.

#ifndef NGINX_TESTS_DICTIONARY_TEXT_H_
#define NGINX_TESTS_DICTIONARY_TEXT_H_

#include <map>
#include <string>
#include <vector>

namespace tambex_nginx_test {

struct DictionaryText {
  std::map<std::string, int> ids;  // lower-case name -> id
  std::string dictionary_id;

  // Parses "0=Name, 1=Name, D7". False when `value` is not of that form.
  static bool Parse(const std::string& value, DictionaryText* out);

  // Whether `name` (any case) has an id.
  bool Has(const std::string& name) const;

  // "x-TAMbex-Entries: <ids of names>, <dictionary id>\r\n"; every name
  // must have an id.
  std::string EntriesLine(const std::vector<std::string>& names) const;
};

}  // namespace tambex_nginx_test

#endif  // NGINX_TESTS_DICTIONARY_TEXT_H_
