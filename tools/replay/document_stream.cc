/*
 * Reads a JSON document through nlohmann's SAX interface and builds only the parts that are
 * wanted. Sax keeps a stack with one Frame per open container; the role of the top frame decides
 * whether a new value is stored, handed on or forgotten. Start pushes, End pops, and the entry at
 * hand grows in entry_ until its own frame ends and it goes to the sink. Walk runs the parser over
 * the input and then sorts out why it stopped: a read failure, a refusal by the sink, or a syntax
 * error.
 */
#include "document_stream.h"

#include <istream>
#include <utility>
#include <vector>

namespace tambex_replay {

namespace {

using json = nlohmann::json;

// What a container being read is to the walk.
enum class Role {
  kRoot,     // the top-level object
  kLog,      // the HAR "log" object
  kEntries,  // log.entries
  kCapture,  // being built, inside an entry, "cases" or "creator"
  kSkip,     // read and forgotten
};

struct Frame {
  Frame(Role r, bool array) : role(r), is_array(array) {}
  Role role;
  bool is_array;
  std::string key;          // the member being read, in an object
  json* value = nullptr;    // kCapture: the container being built
  std::string path;         // kCapture in an entry: where, "request.postData"
  bool entry_root = false;  // the entry itself: handed on when it ends
  bool in_entry = false;    // the entry or a container inside it
  std::size_t index = 0;    // of the entry
};

// Members of an entry the replay never reads; some are large (response
// bodies, Chrome's initiator stacks).
bool Dropped(const std::string& path, const std::string& key) {
  // An empty path means the entry itself, so these names are dropped only as its direct members.
  if (path.empty()) {
    return key == "cache" || key == "_initiator" || key == "_webSocketMessages";
  }
  if (path == "response") {
    return key == "content" || key == "headers" || key == "cookies";
  }
  if (path == "request") return key == "cookies" || key == "queryString";
  if (path == "request.postData") return key == "params";
  return false;
}

class Sax : public nlohmann::json_sax<json> {
 public:
  Sax(const DocumentStream::EntrySink& sink, DocumentShape* shape)
      : sink_(sink), shape_(shape) {}

  bool null() override { return Scalar(json()); }
  bool boolean(bool value) override { return Scalar(json(value)); }
  bool number_integer(number_integer_t value) override {
    return Scalar(json(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Scalar(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar(json(value));
  }
  bool string(string_t& value) override {
    return Scalar(json(std::move(value)));
  }
  bool binary(binary_t&) override { return Scalar(json()); }
  bool start_object(std::size_t) override { return Start(false); }
  bool start_array(std::size_t) override { return Start(true); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }
  bool key(string_t& value) override {
    // Held until the value arrives: Scalar and Start read it from the frame to learn which member
    // they are given.
    frames_.back().key = value;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // Tells a syntax error from a stop by the sink, since sax_parse returns false for both.
    parse_failed_ = true;
    error_position_ = position;
    error_what_ = e.what();
    return false;
  }

  bool parse_failed() const { return parse_failed_; }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_what() const { return error_what_; }

 private:
  bool Scalar(json&& value) {
    if (frames_.empty()) return true;  // a top level that is no object
    Frame& top = frames_.back();
    switch (top.role) {
      case Role::kRoot:
        if (top.key == "log") shape_->has_log = true;
        if (top.key == "cases") {
          shape_->has_cases = true;
          shape_->cases = std::move(value);
        }
        return true;
      case Role::kLog:
        if (top.key == "entries") shape_->has_entries = true;
        if (top.key == "creator") shape_->creator = std::move(value);
        return true;
      case Role::kEntries:
        // Scalars take an index too, so that later entries keep their position in the array as
        // their index.
        return sink_(std::move(value), next_entry_++);
      case Role::kCapture:
        if (top.in_entry && !top.is_array && Dropped(top.path, top.key)) {
          return true;
        }
        Insert(top, std::move(value));
        return true;
      case Role::kSkip:
        return true;
    }
    return true;
  }

  bool Start(bool array) {
    if (frames_.empty()) {
      shape_->root_is_object = !array;
      frames_.emplace_back(array ? Role::kSkip : Role::kRoot, array);
      return true;
    }
    // `top` refers into frames_, and the push_back below may move the vector's elements, so the
    // new frame is finished before it is pushed and `top` is not used after that.
    Frame& top = frames_.back();
    const std::string key = top.key;
    // Skipping is the default: a container that no branch claims is forgotten along with
    // everything inside it.
    Frame frame(Role::kSkip, array);
    switch (top.role) {
      case Role::kSkip:
        break;
      case Role::kRoot:
        if (key == "log") {
          shape_->has_log = true;
          shape_->log_is_object = !array;
          if (!array) frame.role = Role::kLog;
        } else if (key == "cases") {
          shape_->has_cases = true;
          shape_->cases = array ? json::array() : json::object();
          frame.role = Role::kCapture;
          frame.value = &shape_->cases;
        }
        break;
      case Role::kLog:
        if (key == "entries") {
          shape_->has_entries = true;
          shape_->entries_is_array = array;
          if (array) frame.role = Role::kEntries;
        } else if (key == "creator") {
          shape_->creator = array ? json::array() : json::object();
          frame.role = Role::kCapture;
          frame.value = &shape_->creator;
        }
        break;
      case Role::kEntries:
        entry_ = array ? json::array() : json::object();
        frame.role = Role::kCapture;
        frame.value = &entry_;
        frame.entry_root = true;
        frame.in_entry = true;
        frame.index = next_entry_++;
        break;
      case Role::kCapture:
        if (top.in_entry && !top.is_array && Dropped(top.path, key)) break;
        frame.role = Role::kCapture;
        // The pointer into the parent stays good while the child is open: the parent gets its next
        // element, which could move an array's storage, only after the child has ended.
        frame.value = Insert(top, array ? json::array() : json::object());
        frame.in_entry = top.in_entry;
        // Builds the names that Dropped compares: "request" directly under the entry, then
        // "request.postData" one level down, whose "params" is left out. Elements of an array take
        // the array's own path.
        if (top.is_array) {
          frame.path = top.path;
        } else {
          frame.path = top.entry_root ? key : top.path + "." + key;
        }
        break;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  bool End() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // entry_ is moved out here and assigned afresh when the next entry starts, so one entry is
    // held at a time. A false from the sink goes back to the parser and stops it.
    if (frame.entry_root) return sink_(std::move(entry_), frame.index);
    return true;
  }

  static json* Insert(Frame& top, json&& value) {
    if (top.value->is_array()) {
      top.value->push_back(std::move(value));
      return &top.value->back();
    }
    // A repeated key overwrites the earlier value.
    json& slot = (*top.value)[top.key];
    slot = std::move(value);
    return &slot;
  }

  const DocumentStream::EntrySink& sink_;
  DocumentShape* shape_;
  std::vector<Frame> frames_;
  json entry_;
  std::size_t next_entry_ = 0;
  bool parse_failed_ = false;
  std::size_t error_position_ = 0;
  std::string error_what_;
};

}  // namespace

bool DocumentStream::Walk(const std::string& name, InputBuffer& input,
                          const EntrySink& sink, DocumentShape* shape,
                          std::string* error) {
  const std::string what = input.Sniff();
  if (!what.empty()) {
    *error = name + ": not JSON: " + what;
    return false;
  }
  Sax sax(sink, shape);
  std::istream stream(&input);
  const bool ok = json::sax_parse(stream, &sax);
  // Checked before the parser's verdict, because a failed read can look to the parser like the end
  // of the input and would then be reported as a syntax error.
  if (!input.ok()) {
    *error = name + ": cannot read" +
             (input.problem().empty() ? "" : ": " + input.problem());
    return false;
  }
  if (ok) return true;
  if (!sax.parse_failed()) return false;  // the sink set the error
  // The parser counts bytes from one; its message ends with the cause after
  // the last ": ".
  const std::size_t stop =
      sax.error_position() == 0 ? 0 : sax.error_position() - 1;
  std::size_t line = 1, column = 1;
  input.Position(stop, &line, &column);
  const std::string& message = sax.error_what();
  // The first ": " ends the parser's prefix; later ones stay in the cause, among them the one in
  // "; last read: '" that is searched for below.
  std::string::size_type colon = message.find(": ");
  std::string cause =
      colon == std::string::npos ? message : message.substr(colon + 2);
  // The parser quotes what it read last, which may be a header's value (a
  // cookie): the message names the place instead.
  const std::string::size_type quote = cause.find("; last read: '");
  if (quote != std::string::npos) {
    // rfind takes the last match, since the quoted text may itself hold these characters. The
    // erase runs through the closing quote and keeps the rest: "bad; last read: 'ab'; expected
    // ']'" has quote 3 and expected 19, so 17 characters go and "bad; expected ']'" is left.
    // Without an expected part, everything from the quote position on goes.
    const std::string::size_type expected = cause.rfind("'; expected ");
    cause.erase(quote, expected == std::string::npos || expected < quote
                           ? std::string::npos
                           : expected + 1 - quote);
  }
  for (char& c : cause) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        static_cast<unsigned char>(c) >= 0x7f) {
      c = '?';
    }
  }
  *error = name + ": not JSON at line " + std::to_string(line) + ", column " +
           std::to_string(column) + ": " + cause;
  return false;
}

}  // namespace tambex_replay
