// Group "robustness": malformed entries, and the ways HTTP/1.1 may carry a
// request that a server's reading must survive.

#include "case_helpers.h"

namespace tambex_check {
namespace {

// Stops at the first list the server does not reject. Each list gets a session of its own, so
// whatever one bad list does to a connection or its ids cannot affect the next.
Outcome MalformedEntriesRejected(const Target& target) {
  // Each list before the dictionary id; "#" stands for a known id.
  const char* const lists[] = {"#, , ", " , #, ", "+#, ",  "-#, ", "0x#, ",
                               "# #, ", "#a, ",   "#.0, ", "#,"};
  for (const char* list : lists) {
    Session session(target);
    Outcome outcome;
    if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
    std::string value = list;
    // Needs at least one learned id, so it must come after StartSession has succeeded. The
    // dictionary id and the ids belong to this session and are read again for each list.
    const std::string id = std::to_string(session.ids().begin()->first);
    // Fills in every "#"; the loop ends because an id is written in digits and never brings back a
    // "#". With id 7, "# #, " becomes "7 7, " and then gets the dictionary id, while "#," becomes
    // "7," and stays so.
    for (std::size_t at; (at = value.find('#')) != std::string::npos;)
      value.replace(at, 1, id);
    // A list ending in "," carries no dictionary id.
    if (value.back() != ',') value += session.dictionary_id();
    Request request;
    request.headers = {{kEntriesHeader, value}};
    Answer answer;
    std::string error;
    const std::string sent = "x-TAMbex-Entries: " + value;
    // A lost connection does not count as a rejection: the case wants an answer that IsRejection
    // accepts.
    if (!session.Exchange(request, &answer, &error)) return Broken(sent, error);
    if (!IsRejection(answer)) return NotRejected(sent, answer);
  }
  return Outcome::Pass();
}

// The target an echo answer names, or "" for another answer.
std::string EchoedTarget(const Answer& answer) {
  // An answer that does not parse gives "", which equals none of the paths it is compared with, so
  // it counts as a mismatch.
  EchoView echo;
  return EchoView::Parse(answer.body, &echo) ? echo.target : "";
}

// Writes all three requests before reading anything, then reads the answers in the order sent. The
// first two are offers and the third carries the plain application headers. It works on the
// connection directly, so Session::Exchange neither counts these requests nor looks for stops in
// their answers.
Outcome PipelinedRequestsAllAnswered(const Target& target) {
  Session session(target);
  std::string error;
  // Exchange would open the connection on demand, but connection() is used directly here, so it
  // has to be open first.
  if (!session.Open(&error)) return Broken("pipelined requests", error);
  Request offer;
  offer.target = "/check/1";
  offer.headers = OfferHeaders(AppHeaders());
  Request second = offer;
  second.target = "/check/2";
  Request third;
  third.target = "/check/3";
  third.headers = AppHeaders();
  const std::string host = target.host_header;
  if (!session.connection().Send(
          offer.Bytes(host) + second.Bytes(host) + third.Bytes(host), &error))
    return Broken("three pipelined requests", error);
  for (const char* path : {"/check/1", "/check/2", "/check/3"}) {
    Answer answer;
    if (!session.connection().Read(&answer, &error)) {
      return Outcome::Fail(
          "sent three requests in one write, expected an "
          "answer for " +
          std::string(path) + ", got none: " + error);
    }
    // The echoed target is what ties an answer to its request. Without echo only IsServed decides,
    // and answers in the wrong order would go unnoticed.
    if (!IsServed(answer) || (target.echo && EchoedTarget(answer) != path)) {
      return Outcome::Fail("sent three requests in one write, expected " +
                           std::string(path) + " served in its turn, got " +
                           answer.Summary() +
                           (target.echo ? " for " + EchoedTarget(answer) : ""));
    }
  }
  return Outcome::Pass();
}

Outcome SplitRequestsServed(const Target& target) {
  Session session(target);
  Request offer;
  offer.headers = OfferHeaders(AppHeaders());
  Answer answer;
  std::string error;
  if (!session.Exchange(offer, &answer, &error, /*split=*/true))
    return Broken("an offer one byte per write", error);
  // Learn has to run before Compressed below, which can list only ids that are already stored.
  if (!session.Learn(answer, AppHeaders(), &error))
    return LearningFailed(session, error);
  // Learn returns true for an answer without a dictionary, so its absence is tested here.
  // Otherwise the next request would list no ids and the case would not exercise expansion.
  if (!answer.Has(kDictionaryHeader)) {
    return Outcome::Fail(
        "sent an offer one byte per write, expected a "
        "dictionary, got " +
        answer.Summary());
  }
  HeaderList in_full;
  Request compressed = session.Compressed(AppHeaders(), &in_full);
  std::string why;
  if (!session.Exchange(compressed, &answer, &error, /*split=*/true))
    return Broken("a compressed request one byte per write", error);
  // EchoHas runs only for a served answer from a target with echo, so in the other cases why stays
  // empty and the message leaves it out.
  if (!IsServed(answer) ||
      (target.echo && !EchoHas(answer, AppHeaders(), &why))) {
    return Outcome::Fail(
        "sent a compressed request one byte per write, "
        "expected it expanded and served, got " +
        answer.Summary() + (why.empty() ? "" : "; " + why));
  }
  return Outcome::Pass();
}

// A compressed POST with a body framed as `chunked` says, then a compressed
// GET on the same connection: both served, the body whole.
Outcome BodyKeepsFraming(const Target& target, bool chunked) {
  // Both requests go through this one session, because body bytes left unread show up only when
  // the server reads the next request from the same connection.
  Session session(target);
  Outcome outcome;
  if (!StartSession(&session, AppHeaders(), &outcome)) return outcome;
  HeaderList in_full;
  Request post = session.Compressed(AppHeaders(), &in_full);
  post.method = "POST";
  post.chunked = chunked;
  // A body that looks like a request, as a smuggler would write it.
  post.body =
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n" + std::string(1000, 'b');
  const std::string framing = chunked ? "chunked" : "Content-Length";
  Answer answer;
  std::string error;
  if (!session.Exchange(post, &answer, &error))
    return Broken("a compressed POST with a " + framing + " body", error);
  EchoView echo;
  // The body is 35 bytes of request text and 1000 of filler, so the echo must report exactly 1035.
  // A body cut short, or counted with its chunk framing, gives another number.
  if (!IsServed(answer) || !EchoView::Parse(answer.body, &echo) ||
      echo.body_bytes != post.body.size()) {
    return Outcome::Fail(
        "sent a compressed POST with a " + std::to_string(post.body.size()) +
        "-byte " + framing +
        " body, expected it served with the whole body, got " +
        answer.Summary() +
        (echo.method.empty()
             ? ""
             : ", " + std::to_string(echo.body_bytes) + " body bytes"));
  }
  // Compressed again from the ids of StartSession, as the POST's answer is not passed to Learn.
  // The target differs from the POST's so that the echo shows which request was answered.
  Request next = session.Compressed(AppHeaders(), &in_full);
  next.target = "/after-body";
  if (!session.Exchange(next, &answer, &error))
    return Broken("a request after the body", error);
  // Had the body been taken for a request, the answer read here could name /smuggled instead.
  // There is no branch for a target without echo: EchoedTarget would return "" and the case would
  // fail.
  if (!IsServed(answer) || EchoedTarget(answer) != "/after-body") {
    return Outcome::Fail("sent a request after a " + framing +
                         " body, "
                         "expected /after-body served, got " +
                         answer.Summary() + " for \"" + EchoedTarget(answer) +
                         "\"");
  }
  return Outcome::Pass();
}

// A case is registered as a function of the target alone, so each framing needs a wrapper of its
// own.
Outcome ContentLengthBody(const Target& target) {
  return BodyKeepsFraming(target, false);
}

Outcome ChunkedBody(const Target& target) {
  return BodyKeepsFraming(target, true);
}

}  // namespace

// Appends to the list and leaves what it already holds. Titles state what holds when the case
// passes, because WriteText prints the same title after a pass and after a failure; the text after
// the title is the risk shown with a failure.
void AddRobustnessCases(std::vector<CheckCase>* cases) {
  cases->push_back({"6.1", "robustness",
                    "malformed entries (empty pieces, signs, hexadecimal, "
                    "blanks inside, no dictionary id) are rejected",
                    "ids the client never wrote are guessed into the request, "
                    "and two servers read one list differently",
                    false, MalformedEntriesRejected});
  cases->push_back({"6.2", "robustness",
                    "pipelined requests are each answered, in order",
                    "a request is lost, or answered with another's answer",
                    false, PipelinedRequestsAllAnswered});
  cases->push_back(
      {"6.3", "robustness",
       "a request sent one byte per write is served as sent at once",
       "requests that a slow network splits are refused or "
       "read in part",
       false, SplitRequestsServed});
  // This case and the next set the flag to true; they are the two that read the echo without
  // asking target.echo first.
  cases->push_back({"6.4", "robustness",
                    "a compressed request's Content-Length body is read whole "
                    "and the next request follows it",
                    "a body is read as the next request: smuggling", true,
                    ContentLengthBody});
  cases->push_back({"6.5", "robustness",
                    "a compressed request's chunked body is read whole and the "
                    "next request follows it",
                    "a body is read as the next request: smuggling", true,
                    ChunkedBody});
}

}  // namespace tambex_check
