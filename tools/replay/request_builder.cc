#include "request_builder.h"

#include <cstddef>

namespace tambex_replay {

namespace {

bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// An HTTP/1.1 container holds one header per name; an application that has
// two values joins them, cookies with "; " as browsers do, others with ", ".
void AddJoined(HeaderList& headers, const HeaderField& field) {
  const std::string name = RequestBuilder::Lower(field.name);
  for (HeaderField& header : headers) {
    if (RequestBuilder::Lower(header.name) == name) {
      header.value += (name == "cookie" ? "; " : ", ") + field.value;
      return;
    }
  }
  headers.push_back(field);
}

// The replay sends the body it has, in one piece: the headers that frame
// the message follow that. Content-Length gives the body's size (0 for a
// method that carries a body and has none recorded), in its place;
// Transfer-Encoding goes. Expect stays as recorded: over sockets the client
// waits for 100 (Continue) before the body, as a browser's stack would.
void FitFraming(const std::string& method, const std::string& body,
                HeaderList* headers) {
  const bool carries_body =
      !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  HeaderList out;
  bool length_given = false;
  for (HeaderField& header : *headers) {
    const std::string name = RequestBuilder::Lower(header.name);
    if (name == "transfer-encoding") continue;
    if (name == "content-length") {
      length_given = true;
      header.value = std::to_string(body.size());
    }
    out.push_back(std::move(header));
  }
  if (carries_body && !length_given) {
    out.push_back({"Content-Length", std::to_string(body.size())});
  }
  *headers = std::move(out);
}

}  // namespace

bool RequestBuilder::IsToken(const std::string& text) {
  static const std::string kSymbols = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                 (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string::npos) return false;
  }
  return true;
}

bool RequestBuilder::IsConnectionSpecific(const std::string& name) {
  const std::string lower = Lower(name);
  return lower == "connection" || lower == "keep-alive" ||
         lower == "proxy-connection" || lower == "transfer-encoding" ||
         lower == "upgrade" || lower == "te";
}

std::string RequestBuilder::Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string RequestBuilder::Quoted(const std::string& text) {
  constexpr std::size_t kShown = 64;
  if (text.size() <= kShown) return "\"" + text + "\"";
  return "\"" + text.substr(0, kShown) + "...\" (" +
         std::to_string(text.size()) + " bytes)";
}

bool RequestBuilder::Build(const RawRequest& raw, ReplayRequest* out,
                           Refusal* why) {
  if (!IsToken(raw.method)) {
    *why = {"a method that is not a token",
            "the method " + Quoted(raw.method) + " is not a token"};
    return false;
  }
  if (raw.target.empty() || HasLineBreakOrNul(raw.target) ||
      raw.target.find_first_of(" \t") != std::string::npos) {
    *why = {"a path that cannot go on a request line",
            "the path cannot go on a request line"};
    return false;
  }
  if (raw.host.empty() || HasLineBreakOrNul(raw.host)) {
    *why = {"no usable Host", "no usable Host"};
    return false;
  }
  HeaderList headers{{"Host", raw.host}};
  for (const HeaderField& field : raw.fields) {
    if (!IsToken(field.name)) {
      *why = {"a header name that is not a token",
              "the header name " + Quoted(field.name) + " is not a token"};
      return false;
    }
    if (HasLineBreakOrNul(field.value)) {
      *why = {"a header value holding CR, LF or NUL",
              "the value of " + Quoted(field.name) + " holds CR, LF or NUL"};
      return false;
    }
    if (Lower(field.name) == "host") continue;
    AddJoined(headers, field);
  }
  // A Host given among the fields keeps its spelling.
  for (const HeaderField& field : raw.fields) {
    if (Lower(field.name) == "host") {
      headers[0].name = field.name;
      break;
    }
  }

  FitFraming(raw.method, raw.body, &headers);

  ReplayRequest request;
  request.method = raw.method;
  request.target = raw.target;
  request.scheme = raw.scheme;
  request.url = raw.scheme + "://" + raw.host + raw.target;
  request.body = raw.body;
  request.where = raw.where;
  // Built from the other members when needed (Http2Headers): a large
  // input then holds one copy of its headers.
  request.http2_headers = raw.http2_fields;
  request.headers = std::move(headers);
  *out = std::move(request);
  return true;
}

HeaderList RequestBuilder::Http2Headers(const ReplayRequest& request) {
  if (!request.http2_headers.empty()) return request.http2_headers;
  const HeaderList& headers = request.headers;
  HeaderList out = {{":method", request.method},
                    {":scheme", request.scheme},
                    {":authority", headers.empty() ? "" : headers[0].value},
                    {":path", request.target}};
  for (std::size_t i = 1; i < headers.size(); ++i) {
    if (IsConnectionSpecific(headers[i].name)) continue;
    out.push_back({Lower(headers[i].name), headers[i].value});
  }
  return out;
}

}  // namespace tambex_replay
