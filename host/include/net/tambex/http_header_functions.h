// The host's header containers, as the plug-in sees them.
//
// HttpRequestHeaders, HttpResponseHeaders and ClientSocket are opaque here:
// the plug-in only passes references and pointers, and reads and changes
// headers through the functions below. Header names match without regard to
// ASCII letter case; values are exact bytes.

#ifndef HOST_INCLUDE_NET_TAMBEX_HTTP_HEADER_FUNCTIONS_H_
#define HOST_INCLUDE_NET_TAMBEX_HTTP_HEADER_FUNCTIONS_H_

#include <string>

namespace net {

class HttpRequestHeaders;
class HttpResponseHeaders;
class ClientSocket;

// The request carries `name` with `value` afterwards: an existing header of
// that name keeps its place and spelling and takes the new value, otherwise
// the header is added at the end.
void SetHttpRequestHeader(HttpRequestHeaders& headers, const std::string& name,
                          const std::string& value);

// The request carries no header named `name` afterwards.
void RemoveHttpRequestHeader(HttpRequestHeaders& headers,
                             const std::string& name);

// Walks the request's headers in order. The caller sets `cursor` to null,
// calls GetFirstHttpRequestHeader, and then GetNextHttpRequestHeader while the
// cursor is not null; the cursor is null at once for a request without
// headers, and after the last header. Both return whether the cursor is on a
// header. The headers must not change during a walk, and a request can take
// one walk at a time.
bool GetFirstHttpRequestHeader(HttpRequestHeaders& headers, void*& cursor);
bool GetNextHttpRequestHeader(void*& cursor);

// The name and value of the header under a non-null cursor. The references
// stay valid until the cursor moves or the headers change.
const std::string& GetHttpRequestHeaderName(void* cursor);
const std::string& GetHttpRequestHeaderValue(void* cursor);

// True when the response carries a header named `name`.
bool HasHttpResponseHeader(const HttpResponseHeaders* headers,
                           const std::string& name);

// The value of the response header `name`; the values of a repeated header
// are joined with ", " in order. Empty when the header is absent.
std::string GetHttpResponseHeaderValue(const HttpResponseHeaders* headers,
                                       const std::string& name);

// The response carries no header named `name` afterwards.
void RemoveHttpResponseHeader(HttpResponseHeaders* headers,
                              const std::string& name);

// The response's HTTP status code.
int GetHttpResponseCode(const HttpResponseHeaders* headers);

}  // namespace net

#endif  // HOST_INCLUDE_NET_TAMBEX_HTTP_HEADER_FUNCTIONS_H_
