// What the request a connection compressed last means to its response.
//
// pending_headers: the headers that went out with their full value, which
// the server may give ids in its response; the connection dictionary learns
// the values from here. compressed_headers: the names of the headers that
// went out as ids, which a dictionary in the response must not name.
// retry_last_request: whether the host must send that request again.
//
// Names are matched without regard to ASCII letter case; each container
// holds a name once, spelled as first added. The request compressor fills
// the object, the response parser and the connection dictionary read it, and
// it is reset when the next request is compressed.
//
// The request compressor hands PrepareForRequest() a Spare of its own, which
// takes the last request's nodes for the new request to reuse (only those
// whose texts are short), so that a connection in steady use allocates
// little per request; what the request does not reuse goes with the Spare
// when the compressor is done, so that a connection holds only its last
// request between requests.

#ifndef SRC_TAMBEX_REQUEST_INFO_H_
#define SRC_TAMBEX_REQUEST_INFO_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/tambex/http_header_functions.h"
#include "tambex_connection_impl.h"
#include "text_utils.h"

namespace net {

class TamBexRequestInfo {
 public:
  using PendingHeaders = std::map<std::string, std::string, ci_less>;
  using CompressedHeaders = std::set<std::string, ci_less>;

  // The last request's containers while a new request is recorded.
  struct Spare {
    // Frees what was not reused.
    void Release() {
      pending.clear();
      compressed.clear();
    }
    PendingHeaders pending;
    CompressedHeaders compressed;
  };

  TamBexRequestInfo() = default;
  TamBexRequestInfo(const TamBexRequestInfo&) = delete;
  TamBexRequestInfo& operator=(const TamBexRequestInfo&) = delete;
  ~TamBexRequestInfo();

  // Records `value` for `name`: a new entry, or the stored value replaced
  // (the stored spelling of the name stays). Returns false when the name was
  // already pending, that is when the request carries it more than once.
  bool AddPendingHeader(const std::string& name, const std::string& value);
  // The same, reusing a node of `spare` for a new entry.
  bool AddPendingHeader(const std::string& name, const std::string& value,
                        Spare& spare);

  // A copy of the value the request sent for `name` in full; empty when it
  // did not (or sent an empty value). Kept for the class's fixed interface:
  // the library reads FindPendingHeader(), the tests read this.
  std::string FindPendingHeaderValue(const std::string& name) const;

  // Empties pending_headers.
  void ClearPendingHeaders();

  // The value the request sent for `name` in full, or null. Valid until the
  // pending headers change.
  const std::string* FindPendingHeader(std::string_view name) const;

  // True when the request sent `name` as an id.
  bool HasCompressedHeaderInRequest(std::string_view name) const;

  // Asks the host to remove every compressed header from `headers`, in
  // ascending name order. compressed_headers stays as it is.
  void RemoveCompressedHeadersFromRequest(HttpRequestHeaders& headers) const;

  // Asks the host to remove "x-TAMbex-Stop", "x-TAMbex-Entries" and
  // "x-TAMbex" from `headers`, in that order. Kept for the class's fixed
  // interface; nothing in the library calls it, the tests do.
  void RemoveTamBexHeadersFromRequest(HttpRequestHeaders& headers) const;

  // Empties compressed_headers.
  void ClearCompressedHeaders();

  // Records that the request sent `name` as an id; a name already recorded
  // (in any letter case) stays as it is, and the result is then false.
  // Kept for the class's fixed interface: the compressor records its names
  // at once with AddCompressedHeaders(), the tests one by one with this.
  bool AddCompressedHeader(const std::string& name);

  // Records the `count` names at `names`, in order, as AddCompressedHeader()
  // would one by one. The pointers are reordered in place (ascending, the
  // first of each name first). When the set comes out as the last
  // request's (in `spare`), byte for byte, its nodes are taken back whole;
  // otherwise the last request's nodes of the names spelled the same stay
  // where they are, and only the names that differ come and go.
  void AddCompressedHeaders(const std::string** names, std::size_t count,
                            Spare& spare);

  // The same for names already in ascending order, each name once.
  void AddOrderedCompressedHeaders(const std::string* const* names,
                                   std::size_t count, Spare& spare);

  // Adds to `names` every name recorded both as pending and as compressed:
  // a name the request carries more than once, some of its values with ids
  // and some without.
  void CollectNamesPendingAndCompressed(CompressedHeaders& names) const;

  // Forgets `name` (in any letter case) as pending and as compressed.
  void ForgetHeader(const std::string& name);

  // Resets everything at the start of a request: retry flag false, pending
  // and compressed headers empty. `headers` is not read.
  void PrepareForRequest(HttpRequestHeaders& headers);
  // The same, the emptied containers' nodes moved into `spare`, which must
  // be empty.
  void PrepareForRequest(HttpRequestHeaders& headers, Spare& spare);

  // Retry flag false, pending and compressed headers empty.
  void ClearAll();

  void SetRetryLastRequest(bool retry) { retry_last_request = retry; }

  // The retry flag in state STOPPED; false in every other state.
  bool ShouldRetryLastRequest(TAMBex::State state) const;

  // Public data, as the host's layout of this class has them: the
  // compressor, the parser and the connection dictionary reach them
  // directly, and so do the tests. Their names and containers stay.
  bool retry_last_request = false;
  PendingHeaders pending_headers;
  CompressedHeaders compressed_headers;

 private:
  // Makes compressed_headers hold exactly `names` (ascending, each name
  // once, spelled as there), keeping the nodes of the names it holds
  // already.
  void KeepOrderedNames(const std::string* const* names, std::size_t count);

  // Nodes whose texts take more than this are not reused: one long header
  // is not copied around for the connection's life.
  static constexpr std::size_t kMaxSpareNodeBytes = 1024;
};

}  // namespace net

#endif  // SRC_TAMBEX_REQUEST_INFO_H_
