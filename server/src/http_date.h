// HTTP's dates (the Date, Expires and Last-Modified headers) read as
// seconds since 1970 in UTC.

#ifndef SERVER_SRC_HTTP_DATE_H_
#define SERVER_SRC_HTTP_DATE_H_

#include <string_view>

namespace tambex_server {

// Reads `text` as one of the three forms HTTP/1.1 recipients accept:
// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" (a
// two-digit year below 70 is 20yy, else 19yy) and "Sun Nov  6 08:49:37
// 1994". The weekday is not checked against the date. False for anything
// else, a field out of range (a 31st of a month counts as valid whatever
// the month) or a year before 1970; `*seconds` is then left as it was.
bool ParseHttpDate(std::string_view text, long long* seconds);

}  // namespace tambex_server

#endif  // SERVER_SRC_HTTP_DATE_H_
